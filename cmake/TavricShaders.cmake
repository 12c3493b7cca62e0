# Build-time HLSL shaders for the Vulkan back end and the renderer.
#
# tavric_hlsl_shaders(target
#     OUTPUT_HEADER path/to/generated.h
#     SHADERS name:stage:entry:file.hlsl ...)
#
# Each shader is compiled with glslangValidator (-V -D -Od), cleaned up by spirv-opt so that the -Od
# output is legal SPIR-V, checked by spirv-val and embedded as `static const uint8_t <name>[]` (with
# `<name>Size`) in the one generated header, whose folder is added to the target's include path.
# The SPIR-V entry point keeps the HLSL function's name. Stages: vert, frag, comp, geom.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: embed SPV_FILES (name=path entries joined by '|') into HEADER.
    string(REPLACE "|" ";" SPV_FILES "${SPV_FILES}")
    set(content "// Generated from HLSL at build time; do not edit.\n#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n")
    foreach(pair IN LISTS SPV_FILES)
        string(REPLACE "=" ";" parts "${pair}")
        list(GET parts 0 name)
        list(GET parts 1 path)
        file(READ "${path}" hex HEX)
        string(LENGTH "${hex}" hex_length)
        math(EXPR byte_count "${hex_length} / 2")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(APPEND content "alignas(4) static const uint8_t ${name}[] = {\n    ${bytes}\n};\n")
        string(APPEND content "static constexpr size_t ${name}Size = ${byte_count};\n\n")
    endforeach()
    file(WRITE "${HEADER}.tmp" "${content}")
    file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
    file(REMOVE "${HEADER}.tmp")
    return()
endif()

find_program(TAVRIC_GLSLANG glslangValidator REQUIRED)
find_program(TAVRIC_SPIRV_OPT spirv-opt REQUIRED)
find_program(TAVRIC_SPIRV_VAL spirv-val REQUIRED)
set(TAVRIC_SHADERS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tavric_hlsl_shaders target)
    cmake_parse_arguments(ARG "" "OUTPUT_HEADER" "SHADERS" ${ARGN})
    get_filename_component(header_dir "${ARG_OUTPUT_HEADER}" DIRECTORY)
    set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_spirv")
    file(MAKE_DIRECTORY "${work_dir}" "${header_dir}")
    set(spv_files)
    set(spv_pairs)
    foreach(spec IN LISTS ARG_SHADERS)
        string(REPLACE ":" ";" parts "${spec}")
        list(GET parts 0 name)
        list(GET parts 1 stage)
        list(GET parts 2 entry)
        list(GET parts 3 source)
        get_filename_component(source "${source}" ABSOLUTE)
        set(raw "${work_dir}/${name}.raw.spv")
        set(spv "${work_dir}/${name}.spv")
        add_custom_command(
            OUTPUT "${spv}"
            COMMAND "${TAVRIC_GLSLANG}" -V -D -Od -S ${stage} -e ${entry} -o "${raw}" "${source}"
            COMMAND "${TAVRIC_SPIRV_OPT}" --merge-return --inline-entry-points-exhaustive --eliminate-dead-functions --strip-debug
                    "${raw}" -o "${spv}"
            COMMAND "${TAVRIC_SPIRV_VAL}" "${spv}"
            DEPENDS "${source}"
            COMMENT "Compiling HLSL shader ${name}"
            VERBATIM)
        list(APPEND spv_files "${spv}")
        list(APPEND spv_pairs "${name}=${spv}")
    endforeach()
    string(REPLACE ";" "|" spv_arg "${spv_pairs}")
    add_custom_command(
        OUTPUT "${ARG_OUTPUT_HEADER}"
        COMMAND "${CMAKE_COMMAND}" "-DSPV_FILES=${spv_arg}" "-DHEADER=${ARG_OUTPUT_HEADER}" -P "${TAVRIC_SHADERS_SCRIPT}"
        DEPENDS ${spv_files} "${TAVRIC_SHADERS_SCRIPT}"
        COMMENT "Embedding shaders into ${ARG_OUTPUT_HEADER}"
        VERBATIM)
    add_custom_target(${target}_shaders DEPENDS "${ARG_OUTPUT_HEADER}")
    add_dependencies(${target} ${target}_shaders)
    target_include_directories(${target} PRIVATE "${header_dir}")
endfunction()
