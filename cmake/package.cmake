# The release package: cmake --build --preset win32 --target package
# makes zepauth-<version>-win32.zip with the DLL, the README (its command reference) and
# the example scripts.
install(FILES $<TARGET_FILE:zepauth> DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/staged_handshake.zep
              ${PROJECT_SOURCE_DIR}/examples/single_command.zep
        DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zepauth)
set(CPACK_PACKAGE_VENDOR zepauth)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NTLM client tokens for scripts, through SSPI")
set(ZEPAUTH_PACKAGE_NAME "zepauth-${PROJECT_VERSION}-win32")
set(CPACK_PACKAGE_FILE_NAME ${ZEPAUTH_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

# CPack leaves its own variables set for the source package; keep our own name.
set(ZEPAUTH_PACKAGE ${CMAKE_BINARY_DIR}/${ZEPAUTH_PACKAGE_NAME}.zip)
