# One switch for sanitizers over the whole build (TAVRIC_SANITIZE):
#   address  AddressSanitizer and UndefinedBehaviorSanitizer; any report ends the process
#   thread   ThreadSanitizer; a report ends the process with status 66
# TAVRIC_SANITIZER_ENV holds the environment the tests run with (tavric_test passes it on, so death
# tests and the programs tests start inherit it). Every report is also written to a file under
# <build>/sanitizer-reports, so one made in a child process that was expected to die is not lost:
# tools/sanitizer-tests.sh fails when that folder is not empty.

set(TAVRIC_SANITIZER_ENV "")
set(TAVRIC_SANITIZER_REPORTS "${CMAKE_BINARY_DIR}/sanitizer-reports")
if(TAVRIC_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    set(TAVRIC_SANITIZER_ENV
        "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:log_path=${TAVRIC_SANITIZER_REPORTS}/asan"
        "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan-suppressions.txt:print_suppressions=0"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=${TAVRIC_SANITIZER_REPORTS}/ubsan")
elseif(TAVRIC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
    set(TAVRIC_SANITIZER_ENV
        "TSAN_OPTIONS=halt_on_error=1:exitcode=66:suppressions=${CMAKE_SOURCE_DIR}/tools/tsan-suppressions.txt:log_path=${TAVRIC_SANITIZER_REPORTS}/tsan")
elseif(NOT TAVRIC_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAVRIC_SANITIZE is \"${TAVRIC_SANITIZE}\"; use address, thread or nothing")
endif()

# The build tools/fuzz.sh runs the fuzzing harnesses from (tests/fuzz): every source compiled with
# the coverage libFuzzer follows (edge counters, compared values), so long runs find their way
# into the parsers. The smoke tests of the address build need none: they run each harness's seeds
# and a few seconds of mutations.
option(TAVRIC_FUZZ_COVERAGE "With TAVRIC_SANITIZE=address, compile everything with libFuzzer's coverage" OFF)
if(TAVRIC_FUZZ_COVERAGE)
    if(NOT TAVRIC_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "TAVRIC_FUZZ_COVERAGE needs TAVRIC_SANITIZE=address")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
