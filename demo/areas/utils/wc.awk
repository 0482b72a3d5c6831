# wc.awk: counts lines, words and characters, as wc does.
{ chars += length($0) + 1; words += NF }
END { print NR, words, chars }
