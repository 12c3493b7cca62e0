# A build made once from a cold compiler cache (TAVRIC_CI_BUILD, set by .ci/run) spends much of its
# time writing full debug information nobody reads, and parsing the same heavy headers (the JSON
# library, Vulkan, fmt) in every source file of a library. It keeps line tables only, enough for
# sanitizer reports and backtraces, and compiles each library of ours (tavric_library) in batches
# of sources: one translation unit per batch, so a header is parsed and its templates instantiated
# once per batch (a unity build). Everyday builds keep one translation unit per source file, so a
# change rebuilds one file.
#
# The sources of a library therefore share their file-local names in the CI build: a helper in an
# anonymous namespace must not have the name of another one in the same library, nor of a local
# variable in it (-Wshadow). Test programs are not batched: each test file brings its own harness.
if(TAVRIC_CI_BUILD)
    add_compile_options(-g1)
    # GCC warns of a class with a member of a file-local type when the class is not defined in the
    # file being compiled, which in a batch is every source but the batch's own file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
endif()

# Libraries not batched yet: their sources still share file-local names (helpers and constants in
# anonymous namespaces written once per file).
set(TAVRIC_UNBATCHED_LIBRARIES tavricui tavriciled_game vexil_context vexil_dl vexil_frame vexil_textures)

# Batches the sources of one of our libraries in the CI build.
function(tavric_unity_build target)
    if(TAVRIC_CI_BUILD AND NOT target IN_LIST TAVRIC_UNBATCHED_LIBRARIES)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()
