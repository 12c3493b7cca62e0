# A build made once from a cold compiler cache (TAVRIC_CI_BUILD, set by .ci/run) spends much of its
# time writing full debug information nobody reads, and parsing the same heavy headers (the JSON
# library, Vulkan, fmt, GoogleTest) in every source file. It keeps line tables only, enough for
# sanitizer reports and backtraces, and compiles each library, test program and benchmark of ours
# (tavric_library, tavric_test, tavric_benchmark) in batches of sources: one translation unit per
# batch, so a header is parsed and its templates instantiated once per batch (a unity build).
# Everyday builds keep one translation unit per source file, so a change rebuilds one file.
#
# The sources of a target therefore share their file-local names in the CI build: a helper in an
# anonymous namespace must not have the name of another one in the same batch, nor of a local
# variable in it (-Wshadow). Everyday builds do not see such a clash; a CI build does, as a
# redefinition or shadowing error in both sources (the batch, Unity/unity_<n>_cxx.cxx in the build
# folder, includes them): `TAVRIC_CI_BUILD=ON BUILD_DIR=build-ci ./test.sh` for GCC and
# `TAVRIC_CI_BUILD=ON BUILD_DIR=build-asan-ci tools/sanitizer-tests.sh` for clang, which also warns
# of a shadowed type alias. Share a repeated constant through a test header, rename the name, or
# list the source as target:source in TAVRIC_CI_SEPARATE_SOURCES below to compile it on its own.
# The clang sanitizer build of .ci/run uses the same settings, and a precompiled header of
# GoogleTest and the standard library for the test programs (tavric_ci_test_headers below); the
# GCC build does without one (it saved only about 7 % of a test source's time there and let GCC 12
# report a false array bound in one test).
if(TAVRIC_CI_BUILD)
    add_compile_options(-g1)
    # GCC warns of a class with a member of a file-local type when the class is not defined in the
    # file being compiled, which in a batch is every source but the batch's own file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
endif()

# Libraries not batched: one source only.
set(TAVRIC_UNBATCHED_LIBRARIES vexil_context)

# Sources compiled on their own in the CI build (target:source): they repeat a file-local name of
# another source of their target, or bring a header (X11, xxhash with its code inline, the D3D12
# headers' Linux adapter under the shader compiler's interfaces) whose macros break the others.
set(TAVRIC_CI_SEPARATE_SOURCES
    moravex:src/video/renderer_context.cpp
    n64tavric:src/live_word_analysis.cpp
    tavriciled_game:sdl_hooks.cpp
    vexil_dl:src/gbi_handlers_f3dex.cpp
    vexil_frame:src/framebuffer_pair_recording.cpp
    vexil_frame:src/framebuffer_operations.cpp
    vexil_textures:src/low_mip_cache.cpp
    vexil_textures:src/replacement_json.cpp
    vexil_textures:src/xxh3_pieces.cpp
    tavricui:src/elements/button.cpp
    tavricui:src/elements/select.cpp
    tavricui:src/elements/toggle.cpp
    tavricui:src/elements/modal.cpp
    vexil_frame:src/framebuffer_manager.cpp
    vexil_shaders:src/raster_shader.cpp
    vexil_shaders:src/shader_cache.cpp
    vexil_filesystem_tests:file_system_zip_test.cpp
    audio_tests:filter_test.cpp
    input_tests:binding_readers_test.cpp
    input_tests:controller_identity_test.cpp
    input_tests:default_resets_test.cpp
    input_tests:event_dispatch_test.cpp
    input_tests:game_answer_test.cpp
    input_tests:input_texts_test.cpp
    input_tests:motion_test.cpp
    input_tests:player_assignment_test.cpp
    markup_tests:form_controls_test.cpp
    markup_tests:replaced_test.cpp
    markup_tests:retained_drawing_test.cpp
    mod_loading_tests:mod_linking_test.cpp
    mods_tests:modstage_tool_test.cpp
    mods_tests:package_staging_test.cpp
    moravex_tests:audio_input_test.cpp
    moravex_tests:tasks_test.cpp
    moravex_tests:timers_test.cpp
    n64tavric_differential_tests:fpu_differential_test.cpp
    rhi_d3d12_tests:d3d12_adapter_test.cpp
    runtime_cartridge_tests:mod_heap_test.cpp
    runtime_cartridge_tests:saves_test.cpp
    tavricui_api_tests:ui_api_harness_test.cpp
    tavricui_api_tests:ui_api_threads_test.cpp
    tavricui_menus_tests:graphics_tab_test.cpp
    tavricui_menus_tests:assign_players_test.cpp
    vexil_dl_tests:gbi_detection_test.cpp
    vexil_dl_tests:rdp_rectangles_test.cpp
    vexil_dl_tests:rdp_test.cpp
    vexil_dl_tests:rsp_triangles_test.cpp
    vexil_dl_tests:vertex_blocks_test.cpp
    vexil_shaders_gpu_tests:copy_passes_lavapipe_test.cpp
    vexil_textures_tests:texture_manager_test.cpp
    vexil_shaders_tests:raster_pipeline_test.cpp
    vexil_shaders_tests:shader_interface_test.cpp
    rhi_vulkan_tests:vulkan_queue_test.cpp
    spirv_specializer_tests:spirv_folding_test.cpp
)

# Batches the sources of one of our libraries in the CI build.
function(tavric_unity_build target)
    if(NOT TAVRIC_CI_BUILD OR target IN_LIST TAVRIC_UNBATCHED_LIBRARIES)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(entry IN LISTS TAVRIC_CI_SEPARATE_SOURCES)
        if(entry MATCHES "^${target}:(.*)$")
            set_source_files_properties(${CMAKE_MATCH_1} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# Batches the sources of a test program or benchmark in the CI build: the n-th source of the list
# goes to batch n / 8, so a source taken out (TAVRIC_CI_SEPARATE_SOURCES) leaves the other batches
# as they were and brings no new neighbours together. Sources are passed as given to the target.
function(tavric_unity_build_program target)
    if(NOT TAVRIC_CI_BUILD)
        return()
    endif()
    set(separate)
    foreach(entry IN LISTS TAVRIC_CI_SEPARATE_SOURCES)
        if(entry MATCHES "^${target}:(.*)$")
            list(APPEND separate "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    set(index 0)
    foreach(source IN LISTS ARGN)
        if(source IN_LIST separate OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        else()
            math(EXPR batch "${index} / 8")
            set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                PROPERTIES UNITY_GROUP ${batch})
        endif()
        math(EXPR index "${index} + 1")
    endforeach()
endfunction()

# The CI build compiles the sources of our test programs (tavric_test) at -O1: their many templates
# (GoogleTest's assertions and parameter tables) cost far less to compile, while the libraries and
# the program they link stay at the build type's optimisation, so the tests run what ships. The
# benchmarks (tavric_benchmark, level -O0) are only compiled there, never run; an everyday build
# keeps them fully optimised. The clang sanitizer build sets one level for all its code
# (tools/sanitizer-tests.sh).
function(tavric_ci_program_optimisation target level)
    if(TAVRIC_CI_BUILD AND NOT TAVRIC_SANITIZE)
        target_compile_options(${target} PRIVATE ${level})
    endif()
endfunction()

# The clang sanitizer build of .ci/run gives every test program one precompiled header of
# GoogleTest and the standard library, made once (tavric_test_headers): clang spends about a
# fifth of a batch of test sources on parsing them again. Programs keep the defines of their own
# (extra macros are allowed beside a precompiled header), and the header is made with the options
# every test program has, as a program itself (position-independent executable code).
function(tavric_ci_test_headers target)
    if(NOT TAVRIC_CI_BUILD OR NOT TAVRIC_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    if(NOT TARGET tavric_test_headers)
        add_executable(tavric_test_headers EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/tests/support/test_headers.cpp")
        tavric_warnings(tavric_test_headers)
        target_link_libraries(tavric_test_headers PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
        target_precompile_headers(tavric_test_headers PRIVATE
            <gtest/gtest.h> <gmock/gmock.h>
            <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
            <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread>
            <unordered_map> <utility> <vector>)
    endif()
    target_precompile_headers(${target} REUSE_FROM tavric_test_headers)
endfunction()
