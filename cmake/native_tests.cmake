file(GLOB ZEPAUTH_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*.cpp)
file(GLOB ZEPAUTH_HOST_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/host/*.cpp)

# The stand-in's controls, the fake security package and the fixtures shared by the suites.
add_library(zeptestsupport STATIC ${ZEPAUTH_SUPPORT_SOURCES})
target_include_directories(zeptestsupport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zeptestsupport PUBLIC zeppluginhost zepplatform GTest::gtest)

# Calls inside the module: links its objects directly.
add_executable(unit_tests ${ZEPAUTH_UNIT_TESTS} ${ZEPAUTH_MODULE_STATE_SOURCES})
target_link_libraries(unit_tests PRIVATE zepcore zeptestsupport GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# Drives the module as a host does: loads the shared object afresh for every test.
add_executable(host_tests ${ZEPAUTH_HOST_TESTS})
target_link_libraries(host_tests PRIVATE zeptestsupport GTest::gtest_main)
target_compile_definitions(host_tests PRIVATE ZEPAUTH_MODULE_PATH="$<TARGET_FILE:zepauth>")
add_dependencies(host_tests zepauth)
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)

# zepcheck's portable parts, with the codec over the stand-in heap: its steps run against
# scripted servers, driving the module over the fake security package.
file(GLOB ZEPCHECK_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/zepcheck/*.cpp)
add_executable(zepcheck_tests ${ZEPCHECK_TESTS} ${ZEPCHECK_PORTABLE_SOURCES}
               ${ZEPAUTH_CODEC_SOURCES} ${PROJECT_SOURCE_DIR}/platform/wipe.cpp)
target_include_directories(zepcheck_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zepcheck_tests PRIVATE zeptestsupport GTest::gtest_main)
target_compile_definitions(zepcheck_tests PRIVATE ZEPAUTH_MODULE_PATH="$<TARGET_FILE:zepauth>"
                                                 ZEPAUTH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(zepcheck_tests zepauth)
gtest_discover_tests(zepcheck_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# ctest runs each test in a process of its own, which would hide a test that depends on what
# an earlier one left behind. So each suite also runs whole, as one process in a shuffled
# order: once with a fixed seed, so that a failure can be replayed, and once with a seed that
# gtest picks from the clock and prints ("Randomizing tests' orders with a seed of N").
set(ZEPAUTH_SHUFFLE_SEED 24122 CACHE STRING
    "Seed (1 to 99999) of the fixed shuffled run of each suite")
foreach(suite unit_tests host_tests zepcheck_tests)
    add_test(NAME ${suite}.shuffled.fixed
             COMMAND ${suite} --gtest_shuffle --gtest_random_seed=${ZEPAUTH_SHUFFLE_SEED})
    add_test(NAME ${suite}.shuffled.random COMMAND ${suite} --gtest_shuffle --gtest_random_seed=0)
    set_tests_properties(${suite}.shuffled.fixed ${suite}.shuffled.random
                         PROPERTIES LABELS "shuffled" TIMEOUT 300)
endforeach()

add_test(NAME zephost.script
         COMMAND ${CMAKE_COMMAND} -DZEPHOST=$<TARGET_FILE:zephost> -DMODULE=$<TARGET_FILE:zepauth>
                 -DSCRIPT=${PROJECT_SOURCE_DIR}/tests/host/scripts/contract.zep
                 -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/host/scripts/contract.expected
                 -P ${PROJECT_SOURCE_DIR}/cmake/compare_output.cmake)
set_tests_properties(zephost.script PROPERTIES LABELS host)
add_test(NAME zephost.help COMMAND ${CMAKE_COMMAND} -DZEPHOST=$<TARGET_FILE:zephost>
                                   -P ${PROJECT_SOURCE_DIR}/cmake/zephost_help.cmake)
set_tests_properties(zephost.help PROPERTIES LABELS host)
include(cmake/soak_tests.cmake)
include(cmake/release_tests.cmake)

# zepcheck's folders are layers: each file includes only its own layer and those below.
add_test(NAME zepcheck.layers COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                                      -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
set_tests_properties(zepcheck.layers PROPERTIES LABELS unit)
# ... and no two of its units (a .cpp and its header) need each other.
add_test(NAME zepcheck.units COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                                     -P ${PROJECT_SOURCE_DIR}/cmake/check_unit_cycles.cmake)
add_test(NAME zepcheck.units.fixture
         COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/check_unit_cycles.cmake
                 -DDIR=${CMAKE_CURRENT_BINARY_DIR}/unit-cycles-fixture
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_unit_cycles_fixture.cmake)
set_tests_properties(zepcheck.units zepcheck.units.fixture PROPERTIES LABELS unit)
