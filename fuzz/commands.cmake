# The command layer: the module's objects, the stand-in platform, the fake package and the test
# host in one program (see commands_fuzzer.cpp for why the module is linked in, not loaded).
find_package(GTest REQUIRED)  # the fake package reports its misuse through GoogleTest

add_library(commands_fuzz_module OBJECT ${ZEPAUTH_SOURCES})
target_include_directories(commands_fuzz_module PRIVATE ${ZEPAUTH_ROOT})

# The test host calls the module through its own declaration of the plug-in interface, a type
# of its own by design, so that it does not take the module's word for the ABI. Linked into
# one program, UBSan's function check sees those calls as made through another function type,
# although the ABI is the same; the check is off for the host's code alone.
add_library(commands_fuzz_host OBJECT ${ZEPAUTH_PLUGIN_HOST_SOURCES})
target_include_directories(commands_fuzz_host PRIVATE ${ZEPAUTH_ROOT})
target_compile_options(commands_fuzz_host PRIVATE -fno-sanitize=function)

add_executable(commands_fuzz
    commands_fuzzer.cpp
    $<TARGET_OBJECTS:commands_fuzz_module>
    $<TARGET_OBJECTS:commands_fuzz_host>
    ${ZEPAUTH_STANDIN_SOURCES}
    ${ZEPAUTH_SUPPORT_SOURCES}
    ${ZEPAUTH_MODULE_STATE_SOURCES})
target_include_directories(commands_fuzz PRIVATE ${ZEPAUTH_ROOT})
target_link_libraries(commands_fuzz PRIVATE GTest::gtest ${CMAKE_DL_LIBS})
# The test host finds getXtable in the program itself, as it would in a loaded module.
target_link_options(commands_fuzz PRIVATE -Wl,--export-dynamic-symbol=getXtable)

# The harness sets these variables of the module back to their load values between inputs, as
# the unit tests do between tests (tests/support/module_state.cpp). A variable that is not
# listed would carry one input's state into the next: the link stops.
set(ZEPAUTH_MODULE_VARIABLES "activeContext tokenGenerator securityLibrary generatorStarted \
computerName recordedServices recordedHostFree")
add_custom_command(TARGET commands_fuzz PRE_LINK
                   COMMAND bash ${PROJECT_SOURCE_DIR}/check_module_variables.sh
                           "${ZEPAUTH_MODULE_VARIABLES}" $<TARGET_OBJECTS:commands_fuzz_module>
                   COMMAND_EXPAND_LISTS VERBATIM)
