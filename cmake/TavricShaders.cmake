# Build-time HLSL shaders for the Vulkan back end and the renderer.
#
# tavric_hlsl_shaders(target
#     OUTPUT_HEADER path/to/generated.h
#     [TABLE name]
#     [SPECIALIZER_CHECK] [FOLDING] [DUAL_SOURCE]
#     SHADERS name:stage:entry:file.hlsl[:DEFINE=value,DEFINE=value] ...
#     [FORMATTED_STORAGE name ...])
#
# Each shader is compiled with glslangValidator (-V -D -Od --nsf, with the listed macros), cleaned up
# by spirv-opt so that the -Od output is legal SPIR-V and its local variables become SSA values (so
# that every use of a specialisation constant reads it directly and the specialiser can fold what
# depends on it), and checked by spirv-val. Storage images and storage texel buffers get no declared
# format (--nsf): the passes bind the same declaration to images and views of several formats (8- or
# 16-bit colour targets, 8-, 16- or 32-bit memory views). The shaders named after FORMATTED_STORAGE
# keep the format their declarations give (float: R32f, float4: Rgba32f, uint: R32ui): they read
# storage images, which a device without reads of unformatted images (the software driver) can only
# do through a declared format. With SPECIALIZER_CHECK each module is also
# read by the SPIR-V specialiser's parser (the vexil_spirv_parse_check tool), so a module it cannot
# read fails the build; it is meant for the modules the specialiser specialises, whose opcodes it
# must know. With DUAL_SOURCE each module is a pixel shader whose second colour output (SV_TARGET1,
# location 1 from the compiler) becomes the second source of dual-source blending: location 0,
# index 1 (the tavric_dual_source tool). The modules are embedded by the tavric_embed tool: the one
# generated header declares `<name>` (4-byte aligned bytes) and `<name>Size`, plus, with TABLE, a
# table of all of them; a generated source added to the target holds the bytes. The header's folder
# is added to the target's include path. The SPIR-V entry point keeps the HLSL function's name.
# A target may take several headers. Stages: vert, frag, comp, geom. Included files are tracked through glslang's dependency files.
#
# tavric_hlsl_flatten(target NAME symbol SOURCE file.hlsl [DEFINES DEFINE=value ...])
#
# Embeds the HLSL source as one text with its includes and macros resolved by glslang's
# preprocessor (the spirv_embed/<symbol>.h header of tavric_embed_text), for code that compiles
# HLSL text at run time.

include(TavricSpirv)
find_program(TAVRIC_GLSLANG glslangValidator REQUIRED)
find_program(TAVRIC_SPIRV_OPT spirv-opt REQUIRED)
find_program(TAVRIC_SPIRV_VAL spirv-val REQUIRED)

if(NOT TARGET tavric_embed)
    add_executable(tavric_embed "${CMAKE_CURRENT_LIST_DIR}/tools/tavric_embed.cpp")
    tavric_warnings(tavric_embed)
endif()
if(NOT TARGET tavric_dual_source)
    add_executable(tavric_dual_source "${CMAKE_CURRENT_LIST_DIR}/tools/tavric_dual_source.cpp")
    tavric_warnings(tavric_dual_source)
endif()
# The optimiser passes of every shader: legal SPIR-V with local variables as SSA values. They keep
# every binding, push-constant block and stage input a module declares, so a module carries the
# interface it was written with (the renderer's interface test checks it against the layouts).
set(TAVRIC_SPIRV_OPT_PASSES
    --merge-return --inline-entry-points-exhaustive --eliminate-dead-functions
    --scalar-replacement=0 --eliminate-local-single-block --eliminate-local-single-store --ssa-rewrite
    --simplify-instructions
    --strip-debug)
# Modules the specialiser folds (FOLDING) also lose dead code before they are embedded, bindings
# kept; the benchmark that compiles shaders at run time uses the same list.
set(TAVRIC_SPIRV_FOLD_PASSES
    --preserve-bindings
    --merge-return --inline-entry-points-exhaustive --eliminate-dead-functions
    --scalar-replacement=0 --eliminate-local-single-block --eliminate-local-single-store --ssa-rewrite
    --simplify-instructions
    --eliminate-dead-code-aggressive --strip-debug)

function(tavric_hlsl_shaders target)
    cmake_parse_arguments(ARG "SPECIALIZER_CHECK;FOLDING;DUAL_SOURCE" "OUTPUT_HEADER;TABLE" "SHADERS;FORMATTED_STORAGE"
                          ${ARGN})
    set(passes ${TAVRIC_SPIRV_OPT_PASSES})
    if(ARG_FOLDING)
        set(passes ${TAVRIC_SPIRV_FOLD_PASSES})
    endif()
    get_filename_component(header_dir "${ARG_OUTPUT_HEADER}" DIRECTORY)
    set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_spirv")
    file(MAKE_DIRECTORY "${work_dir}" "${header_dir}")
    set(spv_files)
    set(spv_pairs)
    foreach(spec IN LISTS ARG_SHADERS)
        string(REPLACE ":" ";" parts "${spec}")
        list(LENGTH parts part_count)
        list(GET parts 0 name)
        list(GET parts 1 stage)
        list(GET parts 2 entry)
        list(GET parts 3 source)
        set(defines)
        if(part_count GREATER 4)
            list(GET parts 4 define_list)
            string(REPLACE "," ";" define_list "${define_list}")
            foreach(define IN LISTS define_list)
                list(APPEND defines "-D${define}")
            endforeach()
        endif()
        get_filename_component(source "${source}" ABSOLUTE)
        set(storage_format --nsf)
        if(name IN_LIST ARG_FORMATTED_STORAGE)
            set(storage_format)
        endif()
        set(raw "${work_dir}/${name}.raw.spv")
        set(spv "${work_dir}/${name}.spv")
        set(check)
        set(check_tool)
        set(dual)
        if(ARG_DUAL_SOURCE)
            set(dual COMMAND tavric_dual_source "${spv}")
            list(APPEND check_tool tavric_dual_source)
        endif()
        if(ARG_SPECIALIZER_CHECK)
            set(check COMMAND vexil_spirv_parse_check "${spv}")
            list(APPEND check_tool vexil_spirv_parse_check)
        endif()
        add_custom_command(
            OUTPUT "${raw}" "${spv}"
            COMMAND "${TAVRIC_GLSLANG}" -V -D -Od ${storage_format} ${defines} -S ${stage} -e ${entry} --depfile "${raw}.d" -o "${raw}" "${source}"
            COMMAND "${TAVRIC_SPIRV_OPT}" ${passes} "${raw}" -o "${spv}"
            ${dual}
            COMMAND "${TAVRIC_SPIRV_VAL}" "${spv}"
            ${check}
            DEPENDS "${source}" ${check_tool}
            DEPFILE "${raw}.d"
            COMMENT "Compiling HLSL shader ${name}"
            VERBATIM)
        list(APPEND spv_files "${spv}")
        list(APPEND spv_pairs "${name}=${spv}")
    endforeach()
    set(table "-")
    if(ARG_TABLE)
        set(table "${ARG_TABLE}")
    endif()
    get_filename_component(header_name "${ARG_OUTPUT_HEADER}" NAME_WE)
    set(embedded_source "${work_dir}/${header_name}_embedded.cpp")
    add_custom_command(
        OUTPUT "${ARG_OUTPUT_HEADER}" "${embedded_source}"
        COMMAND tavric_embed "${ARG_OUTPUT_HEADER}" "${embedded_source}" "${table}" ${spv_pairs}
        DEPENDS ${spv_files} tavric_embed
        COMMENT "Embedding shaders into ${ARG_OUTPUT_HEADER}"
        VERBATIM)
    target_sources(${target} PRIVATE "${embedded_source}" "${ARG_OUTPUT_HEADER}")
    target_include_directories(${target} PRIVATE "${header_dir}")
endfunction()

function(tavric_hlsl_flatten target)
    cmake_parse_arguments(ARG "" "NAME;SOURCE" "DEFINES" ${ARGN})
    get_filename_component(source "${ARG_SOURCE}" ABSOLUTE)
    set(defines)
    foreach(define IN LISTS ARG_DEFINES)
        string(APPEND defines " -D${define}")
    endforeach()
    set(flat_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_flat")
    set(flat "${flat_dir}/${ARG_NAME}.hlsl")
    file(MAKE_DIRECTORY "${flat_dir}")
    add_custom_command(
        OUTPUT "${flat}"
        # The preprocessed text goes to standard output only.
        COMMAND sh -c "'${TAVRIC_GLSLANG}' -E -D${defines} -S frag --depfile '${flat}.d' '${source}' > '${flat}'"
        DEPENDS "${source}"
        DEPFILE "${flat}.d"
        COMMENT "Flattening HLSL source ${ARG_NAME}"
        VERBATIM)
    _tavric_embed(${target} ${ARG_NAME} "${flat}" text)
endfunction()
