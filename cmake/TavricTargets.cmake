# Shared helpers for our own targets.

# Warnings for code we write, errors unless TAVRIC_WERROR is off. Third-party code never gets these.
function(tavric_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow $<$<BOOL:${TAVRIC_WERROR}>:-Werror>)
endfunction()

# A static library of our own: tavric_library(name SOURCES ... [PUBLIC_INCLUDE dir] [LIBS ...])
function(tavric_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY TAVRIC_LIBRARIES ${name})
    tavric_unity_build(${name})
    tavric_warnings(${name})
    if(ARG_PUBLIC_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    endif()
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
endfunction()

# A GoogleTest program registered with CTest under one subsystem label, with the shared test
# support of tests/support:
# tavric_test(name LABEL label [GPU] [TRANSLATED_CODE] [SERIAL] [COST seconds] SOURCES ... [LIBS ...]
#             [ENV VAR=value ...] [PREFIX text])
# GPU marks a program that needs a Vulkan device (label "gpu"); it is left out when
# TAVRIC_GPU_TESTS is off. TAVRIC_NON_GPU_TESTS off leaves out every other program but those
# marked TRANSLATED_CODE: they are or link code built under the translated-code rules
# (tavric_translated_code), whose behaviour depends on the compiler and its optimisation, so they
# run in the build of the compiler that ships as well as in the sanitizer build. COST gives the
# few programs that take longest whole about how many seconds they take (in the slower of CI's two
# runs): a run of whole programs starts the costliest first, so on two cores none of them is left
# running alone at the end (a run from a fresh build folder has no timings of its own to order
# by). SERIAL runs the program's tests with no other test beside them, for a program that measures
# its own processor time. PREFIX goes before every test name CTest lists (so `ctest -R` can pick a
# back end's tests).
function(tavric_test name)
    cmake_parse_arguments(ARG "GPU;TRANSLATED_CODE;SERIAL" "LABEL;TIMEOUT;PREFIX;COST" "SOURCES;LIBS;ENV" ${ARGN})
    if(ARG_GPU AND NOT TAVRIC_GPU_TESTS)
        return()
    endif()
    # A program left out stays defined, so what its folder sets on it afterwards still applies, but
    # is neither built by default nor registered.
    if(NOT ARG_GPU AND NOT ARG_TRANSLATED_CODE AND NOT TAVRIC_NON_GPU_TESTS)
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    tavric_unity_build_program(${name} ${ARG_SOURCES})
    tavric_ci_program_optimisation(${name} -O1)
    tavric_ci_test_headers(${name})
    tavric_warnings(${name})
    # Every test program, for builds of the tests alone (cmake --build <dir> --target tavric_tests).
    if(NOT TARGET tavric_tests)
        add_custom_target(tavric_tests)
    endif()
    add_dependencies(tavric_tests ${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Death tests re-run the test program, which is safe beside the threads our tests start.
    # Environment variables reach both test discovery and the runs through an `env` launcher (a
    # list in the ENVIRONMENT property does not survive test discovery).
    set(env GTEST_DEATH_TEST_STYLE=threadsafe ${TAVRIC_SANITIZER_ENV} ${ARG_ENV})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
    set(labels ${ARG_LABEL})
    if(ARG_GPU)
        list(APPEND labels gpu)
    endif()
    if(TAVRIC_WHOLE_TEST_PROGRAMS)
        # One CTest test per program, its cases in one process (CI and the sanitizer run): a
        # process start, and a sanitizer's start and exit checks, cost as much as a small test
        # does, once per process. The program keeps its environment, labels and a timeout long
        # enough for all its cases on a busy 2-core machine.
        add_test(NAME ${ARG_PREFIX}${name} COMMAND /usr/bin/env ${env} $<TARGET_FILE:${name}>)
        set_tests_properties(${ARG_PREFIX}${name} PROPERTIES LABELS "${labels}" TIMEOUT 1800)
        if(ARG_COST)
            set_tests_properties(${ARG_PREFIX}${name} PROPERTIES COST ${ARG_COST})
        endif()
        if(ARG_SERIAL)
            set_tests_properties(${ARG_PREFIX}${name} PROPERTIES RUN_SERIAL TRUE)
        endif()
    else()
        set(props TIMEOUT ${ARG_TIMEOUT})
        if(ARG_SERIAL)
            list(APPEND props RUN_SERIAL TRUE)
        endif()
        gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
        # The discovery's script splits a property's list value into further names and values (the
        # labels "game;gpu" would become the label "game" and a property "gpu"), so the labels are
        # set by a script of our own that CTest reads after the discovered cases, on the list of
        # their names the discovery leaves in <program>_TESTS.
        set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
        file(WRITE "${labels_script}"
             "if(${name}_TESTS)\n"
             "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
    endif()
endfunction()

# A Google Benchmark program (built with the tests, run by hand).
function(tavric_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    tavric_unity_build_program(${name} ${ARG_SOURCES})
    tavric_ci_program_optimisation(${name} -O0)
    tavric_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# Compile rules for translated game code: exact IEEE behaviour under the game's rounding mode,
# each function on its own 16-byte boundary with its first 16 bytes to itself, no folding of
# identical functions, no inlining of one translated function into another, unwind tables so a
# host exception can cross translated frames.
set(TAVRIC_TRANSLATED_CODE_FLAGS
    -frounding-math
    -fno-fast-math
    -falign-functions=16
    -fno-inline-functions
    -funwind-tables
    -fasynchronous-unwind-tables
)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TAVRIC_TRANSLATED_CODE_FLAGS
        -fno-ipa-icf
        -fno-inline-small-functions
        -fno-inline-functions-called-once
        -fno-ipa-cp-clone)
endif()
# Clang folds no identical functions without a linker that asks for it, and with
# -fno-inline-functions inlines only functions declared inline, which translated functions are not.
function(tavric_translated_code target)
    target_compile_options(${target} PRIVATE ${TAVRIC_TRANSLATED_CODE_FLAGS})
endfunction()
