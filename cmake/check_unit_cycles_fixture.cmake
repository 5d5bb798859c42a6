# check_unit_cycles.cmake against a tree made here, so that the check itself is known to find a
# circle: three units a -> b -> c -> a, a reaching b through a header without a unit of its own,
# beside a unit d that needs a and is on no circle. Run with -DCHECK=<the script> -DDIR=<folder>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
file(WRITE ${DIR}/zepcheck/x/a.cpp "#include \"zepcheck/x/a.h\"\n#include \"zepcheck/x/shared.h\"\n")
file(WRITE ${DIR}/zepcheck/x/a.h "#pragma once\n")
file(WRITE ${DIR}/zepcheck/x/shared.h "#pragma once\n#include \"zepcheck/x/b.h\"\n")
file(WRITE ${DIR}/zepcheck/x/b.cpp "#include \"zepcheck/x/b.h\"\n")
file(WRITE ${DIR}/zepcheck/x/b.h "#pragma once\n#include \"zepcheck/x/c.h\"\n")
file(WRITE ${DIR}/zepcheck/x/c.cpp "#include \"zepcheck/x/c.h\"\n#include \"zepcheck/x/a.h\"\n")
file(WRITE ${DIR}/zepcheck/x/c.h "#pragma once\n")
file(WRITE ${DIR}/zepcheck/x/d.cpp "#include \"zepcheck/x/a.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${DIR} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(status EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with a circle:\n${output}")
endif()
if(NOT output MATCHES "zepcheck/x/a -> zepcheck/x/b -> zepcheck/x/c -> zepcheck/x/a")
    message(FATAL_ERROR "the check did not name the circle a -> b -> c -> a:\n${output}")
endif()
if(output MATCHES "zepcheck/x/d")
    message(FATAL_ERROR "the check named a unit that is on no circle:\n${output}")
endif()
# Without the edge back from c, nothing is left to name.
file(WRITE ${DIR}/zepcheck/x/c.cpp "#include \"zepcheck/x/c.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${DIR} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the check failed a tree without a circle:\n${output}")
endif()
file(REMOVE_RECURSE ${DIR})
