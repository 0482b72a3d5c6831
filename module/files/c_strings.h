// In-place edits of NUL-terminated strings from files and paths. Blanks are space, tab and line
// feed; a carriage return is not one. Nothing here allocates.
#pragma once

void StripNewline(char* s);  // one trailing line feed
void TrimLeft(char* s);
void TrimRight(char* s);
void Trim(char* s);
void FromLengthPrefixed(char* s);  // length byte + text -> text + NUL, in the same bytes
void ToLengthPrefixed(char* s);    // text + NUL -> length byte (mod 256) + text
// Cleans the end of a directory path and makes it end in one backslash; needs room for one more
// character. A string that cleans up empty stays empty.
void AddBackslash(char* s);
