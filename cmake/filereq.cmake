# Build helpers shared by every folder.
#
# The door's sources are compiled twice: once into the loadable image (no sanitizers, no C++
# runtime, nothing but host services for memory) and once into a static library that the unit
# tests link together with the recording test host, under the sanitizers.

set(FILEREQ_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
# GCC 12 warns wrongly about std::string copies at -O3 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND FILEREQ_WARNINGS -Wno-restrict)
endif()
# Debian's hardening for every target, as hardening-check asks it of the package's binaries:
# stack protector, fortified libc calls (they need the optimiser), full RELRO with immediate
# binding. PIE comes of CMAKE_POSITION_INDEPENDENT_CODE and the compiler's default. No
# -fcf-protection: Debian 12's C start files carry no IBT note, so no binary linked there has one.
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
                    -Werror=format-security
                    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)

set(FILEREQ_SANITIZERS -fsanitize=address,undefined -fno-omit-frame-pointer
                       -fno-sanitize-recover=undefined)

function(filereq_warnings target)
  target_compile_options(${target} PRIVATE ${FILEREQ_WARNINGS})
endfunction()

function(filereq_sanitize target)
  if(FILEREQ_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(FILEREQ_SANITIZE)
    target_compile_options(${target} PRIVATE ${FILEREQ_SANITIZERS})
    target_link_options(${target} PRIVATE ${FILEREQ_SANITIZERS})
  endif()
endfunction()

# Adds sources (relative to the calling folder) to the door's image and its test library.
function(filereq_module_sources)
  foreach(src IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY FILEREQ_MODULE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
endfunction()

# Platform sources go into the image as well; they are kept apart so that tools may link them.
function(filereq_platform_sources)
  foreach(src IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY FILEREQ_PLATFORM_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
endfunction()

# A GoogleTest executable for one folder, linked with the door's test library and the test host.
function(filereq_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE filereq_testhost GTest::gtest_main)
  filereq_warnings(${name})
  filereq_sanitize(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
