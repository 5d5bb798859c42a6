# Tests of the real DLL: its file, and its behaviour under Wine through zephost.exe.
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(ZEPAUTH_WINE_ENV
    ZEPAUTH_BUILD_DIR=${CMAKE_BINARY_DIR}
    ZEPAUTH_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    ZEPAUTH_VERSION=${PROJECT_VERSION}
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix)

add_test(NAME dll.file
         COMMAND ${PYTHON3} -m unittest -v test_dll_file
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/wine)
set_tests_properties(dll.file PROPERTIES LABELS win32 ENVIRONMENT "${ZEPAUTH_WINE_ENV}")

# The prefix is made once before the Wine tests and its wineserver shut down after them.
add_test(NAME wine.prefix COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh start)
add_test(NAME wine.stop COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh stop)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${ZEPAUTH_WINE_ENV}"
                                            LABELS win32 TIMEOUT 300)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${ZEPAUTH_WINE_ENV}"
                                          LABELS win32)

function(zepauth_wine_test name module)
    add_test(NAME ${name}
             COMMAND ${PYTHON3} -m unittest -v ${module}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/wine)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS "win32;wine"
                                            ENVIRONMENT "${ZEPAUTH_WINE_ENV}" TIMEOUT 300
                                            RESOURCE_LOCK wineprefix)
endfunction()

zepauth_wine_test(wine.abi test_abi)
zepauth_wine_test(wine.ntlmauth test_ntlm_auth)
zepauth_wine_test(wine.staged test_staged)
