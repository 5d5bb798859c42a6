# The command layer: the module's objects, the stand-in platform, the fake package and the test
# host in one program (see commands_fuzzer.cpp for why the module is linked in, not loaded).
find_package(GTest REQUIRED)  # the fake package reports its misuse through GoogleTest

file(GLOB ZEPAUTH_FUZZ_MODULE_SOURCES CONFIGURE_DEPENDS
     ${ZEPAUTH_ROOT}/plugin/*.cpp ${ZEPAUTH_ROOT}/commands/*.cpp ${ZEPAUTH_ROOT}/context/*.cpp
     ${ZEPAUTH_ROOT}/engine/*.cpp ${ZEPAUTH_ROOT}/encoding/*.cpp)
add_library(commands_fuzz_module OBJECT ${ZEPAUTH_FUZZ_MODULE_SOURCES}
                                        ${ZEPAUTH_ROOT}/platform/wipe.cpp)
target_include_directories(commands_fuzz_module PRIVATE ${ZEPAUTH_ROOT})

add_executable(commands_fuzz
    commands_fuzzer.cpp
    $<TARGET_OBJECTS:commands_fuzz_module>
    ${ZEPAUTH_ROOT}/platform/standin/kernel.cpp
    ${ZEPAUTH_ROOT}/platform/standin/loader.cpp
    ${ZEPAUTH_ROOT}/platform/standin/journal.cpp
    ${ZEPAUTH_ROOT}/platform/standin/heap.cpp
    ${ZEPAUTH_ROOT}/platform/standin/reset.cpp
    ${ZEPAUTH_ROOT}/tests/support/fake_security_package.cpp
    ${ZEPAUTH_ROOT}/host/test_host.cpp
    ${ZEPAUTH_ROOT}/host/module_loader.cpp)
target_include_directories(commands_fuzz PRIVATE ${ZEPAUTH_ROOT})
target_link_libraries(commands_fuzz PRIVATE GTest::gtest ${CMAKE_DL_LIBS})
# The test host finds getXtable in the program itself, as it would in a loaded module.
target_link_options(commands_fuzz PRIVATE -Wl,--export-dynamic-symbol=getXtable)

# The harness sets these variables of the module back to their load values between inputs.
# A variable that is not listed would carry one input's state into the next: the link stops.
set(ZEPAUTH_MODULE_VARIABLES "activeContext tokenGenerator securityLibrary generatorStarted \
computerName recordedServices recordedHostFree")
add_custom_command(TARGET commands_fuzz PRE_LINK
                   COMMAND bash ${PROJECT_SOURCE_DIR}/check_module_variables.sh
                           "${ZEPAUTH_MODULE_VARIABLES}" $<TARGET_OBJECTS:commands_fuzz_module>
                   COMMAND_EXPAND_LISTS VERBATIM)
