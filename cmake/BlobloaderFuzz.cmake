# blobloader_add_fuzzer: one libFuzzer executable beside the unit it drives,
# and a CTest case that runs it for a short time on its seed corpus.
#   NAME n          the target (the source is n.cpp in the calling folder)
#   LINK libs...    the libraries it drives
#   CORPUS dir      the seed corpus, relative to the calling folder
# The libraries are built with -fsanitize=fuzzer-no-link (the fuzz preset);
# only the executable links libFuzzer's main. The case runs the target for
# BLOBLOADER_FUZZ_SECONDS with new inputs kept in the build tree (the seeds
# in the repository are never written) and fails on any crash, leak, timeout
# (BLOBLOADER_FUZZ_TIMEOUT seconds for one input) or RSS above
# BLOBLOADER_FUZZ_RSS_MB.
set(BLOBLOADER_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz case of CTest runs")
set(BLOBLOADER_FUZZ_TIMEOUT 10 CACHE STRING "Seconds one fuzz input may take")
set(BLOBLOADER_FUZZ_RSS_MB 1536 CACHE STRING "RSS limit of a fuzz run in MiB")

function(blobloader_add_fuzzer)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CORPUS" "LINK;ARGS")
  add_executable(${ARG_NAME} ${ARG_NAME}.cpp)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} blobloader_warnings)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set(corpus ${PROJECT_BINARY_DIR}/fuzz-corpus/${ARG_NAME})
  set(artifacts ${PROJECT_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${corpus} ${artifacts})
  add_test(NAME fuzz_${ARG_NAME}
           COMMAND ${ARG_NAME} -max_total_time=${BLOBLOADER_FUZZ_SECONDS}
                   -timeout=${BLOBLOADER_FUZZ_TIMEOUT} -rss_limit_mb=${BLOBLOADER_FUZZ_RSS_MB}
                   -print_final_stats=1 -artifact_prefix=${artifacts}/${ARG_NAME}-
                   ${ARG_ARGS} ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(fuzz_${ARG_NAME} PROPERTIES
    LABELS fuzz TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
