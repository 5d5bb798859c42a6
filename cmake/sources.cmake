# The one list of sources, for the root build and for the fuzz/ and bench/ projects, which
# include this file from their own folders.
get_filename_component(ZEPAUTH_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The module itself, the same sources in every build: one folder per subsystem.
file(GLOB ZEPAUTH_SOURCES CONFIGURE_DEPENDS
     ${ZEPAUTH_ROOT}/plugin/*.cpp
     ${ZEPAUTH_ROOT}/commands/*.cpp
     ${ZEPAUTH_ROOT}/context/*.cpp
     ${ZEPAUTH_ROOT}/engine/*.cpp
     ${ZEPAUTH_ROOT}/encoding/*.cpp)
list(APPEND ZEPAUTH_SOURCES ${ZEPAUTH_ROOT}/platform/wipe.cpp
                            ${ZEPAUTH_ROOT}/platform/copy_string.cpp)

# The Base64 codec and its byte buffer, which the codec's fuzz target and benchmark build alone.
set(ZEPAUTH_CODEC_SOURCES ${ZEPAUTH_ROOT}/encoding/base64.cpp
                          ${ZEPAUTH_ROOT}/encoding/byte_buffer.cpp)

# The stand-in platform that the native module links in place of Windows.
set(ZEPAUTH_STANDIN_SOURCES
    ${ZEPAUTH_ROOT}/platform/standin/kernel.cpp
    ${ZEPAUTH_ROOT}/platform/standin/loader.cpp
    ${ZEPAUTH_ROOT}/platform/standin/heap.cpp)

# What only tests use: the controls that steer the stand-in, its call journal, the fake
# security package, the recording test host and the fixtures shared by the suites.
file(GLOB ZEPAUTH_SUPPORT_SOURCES CONFIGURE_DEPENDS
     ${ZEPAUTH_ROOT}/tests/standin/*.cpp
     ${ZEPAUTH_ROOT}/tests/support/*.cpp)
# The reset of the module's variables, for the programs that link the module's objects in.
set(ZEPAUTH_MODULE_STATE_SOURCES ${ZEPAUTH_ROOT}/tests/support/module_state.cpp)
list(REMOVE_ITEM ZEPAUTH_SUPPORT_SOURCES ${ZEPAUTH_MODULE_STATE_SOURCES})

# zepcheck, one folder per layer (text, net, tls, http, mail, check, cli). What calls Windows
# itself (the sockets, Schannel and the chain engine, the console, the program's entry) sits in
# each layer's windows/ folder; everything else is portable, and the native suite tests it.
file(GLOB ZEPCHECK_PORTABLE_SOURCES CONFIGURE_DEPENDS ${ZEPAUTH_ROOT}/zepcheck/*/*.cpp)
file(GLOB ZEPCHECK_WINDOWS_SOURCES CONFIGURE_DEPENDS ${ZEPAUTH_ROOT}/zepcheck/*/windows/*.cpp)

# The plug-in host: loads the module and drives it through its table. zephost, zepcheck and
# the tests' recording host build on it.
set(ZEPAUTH_PLUGIN_HOST_SOURCES
    ${ZEPAUTH_ROOT}/host/plugin_host.cpp
    ${ZEPAUTH_ROOT}/host/module_loader.cpp)
