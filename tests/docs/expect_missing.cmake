# Runs the README check on README and passes only when it fails with every line of EXPECTED (a
# list) in its report:
# cmake -DPYTHON=<python3> -DCHECK=<check-readme.py> -DROOT=<tree> -DREADME=<file> -DEXPECTED=<list>
#       -P expect_missing.cmake
execute_process(COMMAND "${PYTHON}" "${CHECK}" --root "${ROOT}" --readme "${README}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a README that names what does not exist:\n${output}")
endif()
foreach(expected IN LISTS EXPECTED)
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The check did not report \"${expected}\":\n${output}")
    endif()
endforeach()
message(STATUS "The check reported:\n${output}")
