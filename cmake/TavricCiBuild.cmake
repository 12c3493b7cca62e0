# A build made once from a cold compiler cache (TAVRIC_CI_BUILD, set by .ci/run) spends much of its
# time writing full debug information nobody reads, and parsing the same heavy headers (the JSON
# library, Vulkan, fmt) in every source file of a library. It keeps line tables only, enough for
# sanitizer reports and backtraces, and compiles each library of ours (tavric_library) in batches
# of sources: one translation unit per batch, so a header is parsed and its templates instantiated
# once per batch (a unity build). Everyday builds keep one translation unit per source file, so a
# change rebuilds one file.
#
# The sources of a library therefore share their file-local names in the CI build: a helper in an
# anonymous namespace must not have the name of another one in the same batch, nor of a local
# variable in it (-Wshadow). A source that does is compiled on its own (TAVRIC_CI_SEPARATE_SOURCES
# below); only .ci/run finds such a clash, so a new one fails there first. Test programs are not
# batched: each test file brings its own harness and fixtures. (A precompiled GoogleTest header
# saved only about 7 % of a test source's time and let GCC 12 report a false array bound in one
# test.) The clang sanitizer build of .ci/run uses the same settings.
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

# Sources compiled on their own in the CI build (library:source): they repeat a file-local name of
# another source of their library, or bring a header (X11) whose macros break the others.
set(TAVRIC_CI_SEPARATE_SOURCES
    moravex:src/renderer_context.cpp
    n64tavric:src/live_word_analysis.cpp
    tavriciled_game:sdl_hooks.cpp
    vexil_dl:src/gbi_handlers_f3dex.cpp
    vexil_frame:src/framebuffer_pair_recording.cpp
    vexil_frame:src/framebuffer_operations.cpp
    vexil_textures:src/low_mip_cache.cpp
    vexil_textures:src/replacement_json.cpp
    tavricui:src/elements/button.cpp
    tavricui:src/elements/select.cpp
    tavricui:src/elements/toggle.cpp
    tavricui:src/elements/modal.cpp
    vexil_frame:src/framebuffer_manager.cpp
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
