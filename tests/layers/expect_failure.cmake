# Runs the layer check on MANIFEST and passes only when it fails with output matching EXPECTED:
# cmake -DMANIFEST=<file> -DCHECK=<check_layers.cmake> -DEXPECTED=<regex> -P expect_failure.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${MANIFEST}" -P "${CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a tree that breaks a rule:\n${output}")
endif()
if(NOT output MATCHES "${EXPECTED}")
    message(FATAL_ERROR "The check failed without naming the broken rule (${EXPECTED}):\n${output}")
endif()
message(STATUS "The check reported: ${EXPECTED}")
