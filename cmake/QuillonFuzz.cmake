# libFuzzer programs, one per reader of outside input, wherever the reader
# lives. `make fuzz` builds them with clang and runs each in turn from the
# list written here (tools/run-fuzzers.sh).
add_custom_target(fuzzers)

# quillon_add_fuzzer(NAME SOURCE...): fuzz_NAME in the build's fuzz/ folder,
# seeded from corpus/NAME beside the calling CMakeLists.txt. The caller links
# what it fuzzes.
function(quillon_add_fuzzer name)
    add_executable(fuzz_${name} ${ARGN})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzzers fuzz_${name})
    file(RELATIVE_PATH corpus ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_property(GLOBAL APPEND PROPERTY QUILLON_FUZZ_TARGETS "${name}\t${corpus}")
endfunction()

# After every quillon_add_fuzzer: one line per program, its name and its
# seeds' folder from the source root, a tab between.
function(quillon_write_fuzz_list)
    get_property(lines GLOBAL PROPERTY QUILLON_FUZZ_TARGETS)
    list(JOIN lines "\n" text)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/targets.txt CONTENT "${text}\n")
endfunction()
