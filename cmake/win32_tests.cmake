# Tests of the real DLL: its file, and its behaviour under Wine through zephost.exe.
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# One Wine prefix per platform mode (scripts/wine-env lists them), made once before the tests
# that need it, its wineserver shut down after them. A test of a prefix holds that prefix's
# lock, so that the suites of different prefixes run side by side. win7, the version that
# Wine gives a new prefix, is the mode of the Wine and end-to-end suites: its prefix, fixture
# ("wine") and lock ("wineprefix") keep the plain names. For each mode, ZEPAUTH_WINE_ENV_<mode>,
# ZEPAUTH_WINE_FIXTURE_<mode>, ZEPAUTH_WINE_LOCK_<mode> and ZEPAUTH_WINE_PREFIX_<mode> name
# what its tests need.
set(ZEPAUTH_WINE_MODES win7 win98 winxp win10 win64)
foreach(mode IN LISTS ZEPAUTH_WINE_MODES)
    if(mode STREQUAL "win7")
        set(suffix "")
    else()
        set(suffix "-${mode}")
    endif()
    set(ZEPAUTH_WINE_PREFIX_${mode} ${CMAKE_BINARY_DIR}/wineprefix${suffix})
    set(ZEPAUTH_WINE_ENV_${mode}
        ZEPAUTH_BUILD_DIR=${CMAKE_BINARY_DIR}
        ZEPAUTH_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        ZEPAUTH_VERSION=${PROJECT_VERSION}
        WINEPREFIX=${ZEPAUTH_WINE_PREFIX_${mode}}
        ZEPAUTH_WINE_MODE=${mode})
    set(ZEPAUTH_WINE_FIXTURE_${mode} wine${suffix})
    set(ZEPAUTH_WINE_LOCK_${mode} wineprefix${suffix})
    string(REPLACE "-" "." name "${suffix}")
    add_test(NAME wine.prefix${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh start)
    add_test(NAME wine.stop${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh stop)
    set_tests_properties(wine.prefix${name} PROPERTIES FIXTURES_SETUP wine${suffix}
                         ENVIRONMENT "${ZEPAUTH_WINE_ENV_${mode}}" LABELS win32 TIMEOUT 300)
    set_tests_properties(wine.stop${name} PROPERTIES FIXTURES_CLEANUP wine${suffix}
                         ENVIRONMENT "${ZEPAUTH_WINE_ENV_${mode}}" LABELS win32)
endforeach()
set(ZEPAUTH_WINE_ENV ${ZEPAUTH_WINE_ENV_win7})

add_test(NAME dll.file
         COMMAND ${PYTHON3} -m unittest -v test_dll_file
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/wine)
set_tests_properties(dll.file PROPERTIES LABELS win32 ENVIRONMENT "${ZEPAUTH_WINE_ENV}")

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
zepauth_wine_test(wine.longlived test_long_lived_host)
