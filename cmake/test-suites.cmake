# The test suites CTest runs, under labels:
#   unit         the GoogleTest tables (unit_tests; under wine in the Windows build,
#                under qemu-user in the arm64 build)
#   integration  each node:test suite of tests/integration/ against this build's fetchbench
#   needs-netns  those of them that enter a private network namespace (unshare -n: root)
#   windows      every test of the Windows build, and its own suites in tests/windows/
#   fuzz-seeds   each fuzz target over its committed corpus, once (the fuzz build)
# The cross-built programs run through CMAKE_CROSSCOMPILING_EMULATOR: the
# Windows build's under wine (tests/integration/lib/wine-run, in the prefix
# scripts/test-windows.sh prepares), the arm64 build's under qemu-user
# (tests/integration/lib/qemu-aarch64-run).
enable_testing()

if(FETCHBENCH_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # One test for the whole program: listing its cases would start the
    # emulator at build time. The emulated arm64 processor is qemu's "max",
    # which has AES and PMULL: the test that checks the processor detection
    # is told so, since /proc/cpuinfo there describes this machine's processor.
    add_test(NAME unit_tests COMMAND unit_tests --gtest_brief=1)
    if(WIN32)
      set_tests_properties(unit_tests PROPERTIES LABELS "unit;windows")
    else()
      set_tests_properties(unit_tests PROPERTIES LABELS unit
        ENVIRONMENT "QEMU_CPU=max;FETCHBENCH_TEST_CPU_FEATURES=aes pmull")
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(unit_tests PROPERTIES LABELS unit)
  endif()
endif()

if(FETCHBENCH_FUZZ)
  # A fuzz target's seeds must each pass before it is worth fuzzing from them.
  foreach(target IN LISTS FUZZ_TARGETS)
    string(REGEX REPLACE "_fuzz$" "" corpus_name ${target})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus_name})
    file(GLOB seeds ${corpus}/*)
    if(NOT seeds)
      message(FATAL_ERROR "${target} has no seed corpus in ${corpus}")
    endif()
    add_test(NAME fuzz-seeds.${corpus_name} COMMAND ${target} -runs=0 -timeout=10 -rss_limit_mb=2048 ${corpus})
    set_tests_properties(fuzz-seeds.${corpus_name} PROPERTIES LABELS fuzz-seeds)
  endforeach()
  # The fuzz build's fetchbench is instrumented for fuzzing, not for running.
  return()
endif()

if(WIN32)
  set(suite_environment FETCHBENCH=${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/lib/wine-fetchbench
    FETCHBENCH_TARGET_OS=windows)
elseif(CMAKE_CROSSCOMPILING)
  set(suite_environment FETCHBENCH=${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/lib/qemu-aarch64-fetchbench
    FETCHBENCH_EMULATED=$<TARGET_FILE:fetchbench> QEMU_CPU=max)
else()
  set(suite_environment FETCHBENCH=$<TARGET_FILE:fetchbench>)
endif()
file(GLOB suites CONFIGURE_DEPENDS tests/integration/*.test.mjs)
if(WIN32)
  file(GLOB windows_suites CONFIGURE_DEPENDS tests/windows/*.test.mjs)
  list(APPEND suites ${windows_suites})
endif()
foreach(suite IN LISTS suites)
  get_filename_component(name ${suite} NAME_WE)
  get_filename_component(folder ${suite} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  set(labels integration)
  if(WIN32)
    list(APPEND labels windows)
  endif()
  file(STRINGS ${suite} private_network REGEX "lib/private-network\\.mjs")
  if(private_network)
    list(APPEND labels needs-netns)
  endif()
  # One at a time: the suites time the 300 ms fallback and the dial deadlines
  # on the machine's clock.
  add_test(NAME ${folder}.${name} COMMAND node --test --test-concurrency=1 ${suite})
  set_tests_properties(${folder}.${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${suite_environment}" RUN_SERIAL TRUE)
endforeach()
