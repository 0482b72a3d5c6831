# Checksums beside zlib's crc32 over the same buffer, and building a String a character at a time.
find_package(ZLIB REQUIRED)
filereq_benchmark(strings_bench strings_bench.cpp)
target_link_libraries(strings_bench PRIVATE ZLIB::ZLIB)
