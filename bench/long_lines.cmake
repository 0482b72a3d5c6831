# The parsers of the sysop's text files over lines of 32 KB to 4 MB.
add_executable(long_lines_bench long_lines_bench.cpp)
target_link_libraries(long_lines_bench PRIVATE doorhost_commands benchmark::benchmark)
filereq_warnings(long_lines_bench)
filereq_sanitize(long_lines_bench)
