# The real DLL for 32-bit Windows, zephost.exe and zepcheck.exe; their tests run under Wine.

# Every program of this build is reproducible: the same commit gives the same bytes in any
# folder at any time. The linker writes no time stamp (so the header checksum is stable too),
# and no source or build path can reach a binary through __FILE__ or debug information.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>
                    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>)
add_link_options(-Wl,--no-insert-timestamp)

# What every Windows program of this build links with: the GCC runtimes statically, so that it
# imports system DLLs only and runs on a bare system, and ASLR (DYNAMIC_BASE) and DEP
# (NX_COMPAT) on.
function(zepauth_windows_program target)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                        -Wl,--dynamicbase -Wl,--nxcompat)
endfunction()

configure_file(platform/win32/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)

add_library(zepauth SHARED
    ${ZEPAUTH_SOURCES}
    platform/win32/heap.cpp
    platform/win32/dllmain.cpp
    platform/win32/zepauth.def
    ${CMAKE_BINARY_DIR}/version.rc
)
target_include_directories(zepauth PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(zepauth PRIVATE -fno-exceptions -fno-rtti)
# Only KERNEL32.dll and msvcrt.dll may be imported.
zepauth_windows_program(zepauth)
set_target_properties(zepauth PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME zepauth)

add_executable(zephost host/zephost.cpp host/script_line.cpp ${ZEPAUTH_PLUGIN_HOST_SOURCES})
target_include_directories(zephost PRIVATE ${PROJECT_SOURCE_DIR})
zepauth_windows_program(zephost)

# The self-test that script authors run against their own server: a host of the DLL that
# carries the tokens over HTTP itself.
add_executable(zepcheck ${ZEPCHECK_PORTABLE_SOURCES} ${ZEPCHECK_WINDOWS_SOURCES}
               ${ZEPAUTH_PLUGIN_HOST_SOURCES} ${ZEPAUTH_CODEC_SOURCES}
               platform/win32/heap.cpp platform/wipe.cpp)
target_include_directories(zepcheck PRIVATE ${PROJECT_SOURCE_DIR})
# Schannel through SSPI (secur32) and the chain engine (crypt32): the machine's own TLS;
# shell32 for the wide command line (CommandLineToArgvW).
target_link_libraries(zepcheck PRIVATE ws2_32 secur32 crypt32 shell32)
zepauth_windows_program(zepcheck)

include(cmake/package.cmake)
include(cmake/win32_tests.cmake)
include(cmake/release_tests.cmake)
include(cmake/e2e_tests.cmake)
include(cmake/platform_tests.cmake)

# The baseline for the module's own cost: the same handshakes made straight through SSPI.
add_executable(direct_sspi_client tests/wine/direct_sspi_client.cpp)
target_link_libraries(direct_sspi_client PRIVATE secur32)
zepauth_windows_program(direct_sspi_client)
