# zephost's own arguments: each way of asking for help prints the usage on standard output
# and exits 0, without loading a module of that name; a wrong count of arguments is a usage
# error (exit 2, the usage line on standard error), and so is an unknown option, in either place.
foreach(asking --help -h /?)
    execute_process(COMMAND ${ZEPHOST} ${asking}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out MATCHES "^usage: zephost MODULE \\[SCRIPT\\]\n"
       OR NOT out MATCHES "Exit status: 0 " OR NOT err STREQUAL "")
        message(FATAL_ERROR "zephost ${asking} exited ${status}\n--- stdout\n${out}"
                            "--- stderr\n${err}")
    endif()
endforeach()
foreach(count 0 3 bogus bogus-script)
    set(arguments)
    if(count EQUAL 3)
        set(arguments a b c)
    elseif(count STREQUAL "bogus")
        set(arguments --bogus)
    elseif(count STREQUAL "bogus-script")
        set(arguments zepauth.dll -x)
    endif()
    execute_process(COMMAND ${ZEPHOST} ${arguments}
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 2 OR NOT err MATCHES "^usage: zephost MODULE \\[SCRIPT\\]"
       OR NOT out STREQUAL "")
        message(FATAL_ERROR "zephost with ${count} arguments exited ${status}\n--- stdout\n"
                            "${out}--- stderr\n${err}")
    endif()
endforeach()
