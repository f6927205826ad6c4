# The lint target (FETCHBENCH_LINT): clang-tidy's checks (.clang-tidy) over
# this build's compile commands, the project's own sources (fuzz/ aside).
find_program(RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy REQUIRED)
include(ProcessorCount)
ProcessorCount(lint_jobs)
add_custom_target(lint
  COMMAND ${RUN_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} -j${lint_jobs} -quiet "${CMAKE_SOURCE_DIR}/(http|platform|src|tests)/"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "clang-tidy (.clang-tidy) over the compile commands"
  VERBATIM)
