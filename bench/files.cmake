filereq_benchmark(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
# The test host it links is sanitized in a sanitized tree; figures come from a plain build.
