# Every target links quillon_options: the language level, the warnings and the
# sanitizers are set once, here.
add_library(quillon_options INTERFACE)
target_compile_features(quillon_options INTERFACE cxx_std_20)
target_compile_options(quillon_options INTERFACE -Wall -Wextra -Wpedantic
    -Wshadow -Wcast-qual -Wcast-align -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
target_include_directories(quillon_options INTERFACE ${PROJECT_SOURCE_DIR})
if(QUILLON_WERROR)
    target_compile_options(quillon_options INTERFACE -Werror)
endif()
if(QUILLON_SANITIZE)
    target_compile_options(quillon_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(quillon_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUILLON_SANITIZE_THREAD)
    if(QUILLON_SANITIZE OR QUILLON_FUZZ)
        message(FATAL_ERROR "QUILLON_SANITIZE_THREAD cannot be combined with AddressSanitizer")
    endif()
    target_compile_options(quillon_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    # GCC warns that the sanitizer does not model the fences in Boost.Asio's
    # handler calls; the locks and atomics around them it does see.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(quillon_options INTERFACE -Wno-tsan)
    endif()
    target_link_options(quillon_options INTERFACE -fsanitize=thread)
endif()
if(QUILLON_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUILLON_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    # Every object is instrumented for coverage; only fuzz programs link
    # libFuzzer's main (fuzz/CMakeLists.txt).
    target_compile_options(quillon_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(quillon_options INTERFACE -fsanitize=address,undefined)
endif()
