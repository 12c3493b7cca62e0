# Build-time rules of the SPIR-V specialiser and its tests:
#   tavric_spirv_opcode_table(<out_dir_var>)      the opcode table generated from the SPIR-V grammar
#   tavric_spirv_assemble(<target> NAME <symbol> SOURCE <file.spvasm> [TARGET_ENV <env>])
#   tavric_embed_text(<target> NAME <symbol> SOURCE <file>)
# Each embedding adds a generated source to <target> and a header "spirv_embed/<symbol>.h" that
# declares, in namespace tavric_embedded, the words (or text) and their count. HLSL shaders are
# compiled by tavric_hlsl_shaders (TavricShaders.cmake), the renderer's one rule for them.
#
# The same file runs in script mode (cmake -P) to write those embedded sources.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: -DMODE=words|text -DINPUT=<file> -DNAME=<symbol> -DSOURCE_OUT=<cpp> -DHEADER_OUT=<h>
    file(READ "${INPUT}" content HEX)
    string(LENGTH "${content}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")
    if(MODE STREQUAL "words")
        math(EXPR remainder "${byte_count} % 4")
        if(NOT remainder EQUAL 0 OR byte_count EQUAL 0)
            message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
        endif()
        # Little-endian bytes b0 b1 b2 b3 become the word 0xb3b2b1b0.
        string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1U," body "${content}")
        math(EXPR count "${byte_count} / 4")
        set(element_type "uint32_t")
    else()
        string(REGEX REPLACE "(..)" "0x\\1," body "${content}")
        set(body "${body}0x00,")
        set(count "${byte_count}")
        set(element_type "char")
    endif()
    string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " body "${body}")
    file(WRITE "${HEADER_OUT}.tmp"
        "// Generated at build time from ${INPUT}. Do not edit.\n"
        "#pragma once\n#include <cstddef>\n#include <cstdint>\n"
        "namespace tavric_embedded {\n"
        "extern const ${element_type} ${NAME}[];\n"
        "constexpr size_t ${NAME}Count = ${count};\n"
        "}\n")
    file(WRITE "${SOURCE_OUT}.tmp"
        "// Generated at build time from ${INPUT}. Do not edit.\n"
        "#include \"spirv_embed/${NAME}.h\"\n"
        "namespace tavric_embedded {\n"
        "alignas(4) const ${element_type} ${NAME}[] = {\n    ${body}\n};\n"
        "}\n")
    file(RENAME "${HEADER_OUT}.tmp" "${HEADER_OUT}")
    file(RENAME "${SOURCE_OUT}.tmp" "${SOURCE_OUT}")
    return()
endif()

set(TAVRIC_SPIRV_GRAMMAR "/usr/include/spirv/unified1/spirv.core.grammar.json" CACHE FILEPATH "SPIR-V grammar the opcode table is generated from")
find_program(TAVRIC_SPIRV_AS spirv-as REQUIRED)
set(TAVRIC_SPIRV_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Builds the generator and writes spirv_opcode_table.inc into the current binary folder; the
# folder is returned in <out_dir_var> for the include path.
function(tavric_spirv_opcode_table out_dir_var)
    find_package(nlohmann_json 3 REQUIRED)
    add_executable(vexil_spirv_tablegen "${CMAKE_CURRENT_SOURCE_DIR}/tools/spirv_opcode_tablegen.cpp")
    tavric_warnings(vexil_spirv_tablegen)
    target_link_libraries(vexil_spirv_tablegen PRIVATE nlohmann_json::nlohmann_json)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
    set(out_file "${out_dir}/spirv_opcode_table.inc")
    add_custom_command(
        OUTPUT "${out_file}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
        COMMAND vexil_spirv_tablegen "${TAVRIC_SPIRV_GRAMMAR}" "${out_file}"
        DEPENDS vexil_spirv_tablegen "${TAVRIC_SPIRV_GRAMMAR}"
        COMMENT "Generating the SPIR-V opcode table"
        VERBATIM)
    add_custom_target(vexil_spirv_opcode_table DEPENDS "${out_file}")
    set(${out_dir_var} "${out_dir}" PARENT_SCOPE)
endfunction()

function(_tavric_embed target name input mode)
    set(embed_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    set(header "${embed_dir}/spirv_embed/${name}.h")
    set(source "${embed_dir}/${name}.cpp")
    add_custom_command(
        OUTPUT "${header}" "${source}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${embed_dir}/spirv_embed"
        COMMAND ${CMAKE_COMMAND} -DMODE=${mode} "-DINPUT=${input}" -DNAME=${name} "-DSOURCE_OUT=${source}" "-DHEADER_OUT=${header}"
                -P "${TAVRIC_SPIRV_SCRIPT}"
        DEPENDS "${input}" "${TAVRIC_SPIRV_SCRIPT}"
        COMMENT "Embedding ${name}"
        VERBATIM)
    target_sources(${target} PRIVATE "${source}" "${header}")
    target_include_directories(${target} PRIVATE "${embed_dir}")
endfunction()

# SPIR-V assembly assembled with spirv-as (no validation: fixtures may be invalid on purpose).
function(tavric_spirv_assemble target)
    cmake_parse_arguments(ARG "" "NAME;SOURCE;TARGET_ENV" "" ${ARGN})
    if(NOT ARG_TARGET_ENV)
        set(ARG_TARGET_ENV spv1.0)
    endif()
    get_filename_component(source "${ARG_SOURCE}" ABSOLUTE)
    set(binary "${CMAKE_CURRENT_BINARY_DIR}/spirv/${ARG_NAME}.spv")
    add_custom_command(
        OUTPUT "${binary}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/spirv"
        COMMAND ${TAVRIC_SPIRV_AS} --target-env ${ARG_TARGET_ENV} -o "${binary}" "${source}"
        DEPENDS "${source}"
        COMMENT "Assembling ${ARG_NAME}"
        VERBATIM)
    _tavric_embed(${target} ${ARG_NAME} "${binary}" words)
endfunction()

function(tavric_embed_text target)
    cmake_parse_arguments(ARG "" "NAME;SOURCE" "" ${ARGN})
    get_filename_component(source "${ARG_SOURCE}" ABSOLUTE)
    _tavric_embed(${target} ${ARG_NAME} "${source}" text)
endfunction()
