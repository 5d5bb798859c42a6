# Runs zephost on a script and compares its standard output with the expected text.
execute_process(COMMAND ${ZEPHOST} ${MODULE} ${SCRIPT}
                OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT actual STREQUAL expected)
    message(FATAL_ERROR "zephost exited ${status}\n--- expected\n${expected}--- actual\n${actual}"
                        "--- stderr\n${errors}")
endif()
