# `doorhost lists` over 100 000 files beside ls -l of them.
add_executable(lists_bench lists_bench.cpp)
target_link_libraries(lists_bench PRIVATE doorhost_commands benchmark::benchmark)
filereq_warnings(lists_bench)
filereq_sanitize(lists_bench)
