filereq_benchmark(files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
