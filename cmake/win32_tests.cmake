# Tests of the real DLL: its file, and its behaviour under Wine through zephost.exe.
find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# One Wine prefix per platform mode, made once before the tests that need it, its wineserver
# shut down after them. scripts/wine-env is the one list of the modes and of their prefixes in
# the build tree. A test of a prefix holds that prefix's lock, so that the suites of different
# prefixes run side by side. The default mode's prefix (win7, that of the Wine and end-to-end
# suites) is the plain "wineprefix", so its fixture ("wine") and lock ("wineprefix") keep the
# plain names too. For each mode, ZEPAUTH_WINE_PREFIX_<mode>, ZEPAUTH_WINE_FIXTURE_<mode> and
# ZEPAUTH_WINE_LOCK_<mode> name what its tests need.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/wine-env)
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wine-env --prefixes ${CMAKE_BINARY_DIR}
                OUTPUT_VARIABLE prefixes OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" prefixes "${prefixes}")
set(ZEPAUTH_WINE_MODES)
foreach(line IN LISTS prefixes)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${line}")
    set(mode ${CMAKE_MATCH_1})
    list(APPEND ZEPAUTH_WINE_MODES ${mode})
    set(ZEPAUTH_WINE_PREFIX_${mode} ${CMAKE_MATCH_2})
    # wineprefix-win98: the lock; wine-win98 the fixture; wine.prefix.win98, wine.stop.win98.
    get_filename_component(lock ${CMAKE_MATCH_2} NAME)
    string(REPLACE "wineprefix" "" suffix ${lock})
    string(REPLACE "-" "." name "${suffix}")
    set(ZEPAUTH_WINE_LOCK_${mode} ${lock})
    set(ZEPAUTH_WINE_FIXTURE_${mode} wine${suffix})
    set(env WINEPREFIX=${ZEPAUTH_WINE_PREFIX_${mode}} ZEPAUTH_WINE_MODE=${mode})
    add_test(NAME wine.prefix${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh start)
    add_test(NAME wine.stop${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/prefix.sh stop)
    set_tests_properties(wine.prefix${name} PROPERTIES FIXTURES_SETUP wine${suffix}
                         ENVIRONMENT "${env}" LABELS win32 TIMEOUT 300)
    set_tests_properties(wine.stop${name} PROPERTIES FIXTURES_CLEANUP wine${suffix}
                         ENVIRONMENT "${env}" LABELS win32)
endforeach()

# Registers a Python suite: NAME runs `python3 COMMAND...` in tests/FOLDER, with the test
# support package (tests/zeptest) on PYTHONPATH and the build's paths in the environment.
#   zepauth_python_test(NAME FOLDER COMMAND... [WINE MODE] [LABELS LABEL...]
#                       [TIMEOUT SECONDS] [PROCESSORS COUNT])
# WINE MODE: the suite runs in that mode's prefix, after its fixture and under its lock.
function(zepauth_python_test name folder)
    cmake_parse_arguments(PARSE_ARGV 2 suite "" "WINE;TIMEOUT;PROCESSORS" "LABELS")
    set(env PYTHONPATH=${PROJECT_SOURCE_DIR}/tests
            ZEPAUTH_BUILD_DIR=${CMAKE_BINARY_DIR}
            ZEPAUTH_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            ZEPAUTH_VERSION=${PROJECT_VERSION}
            ZEPAUTH_PACKAGE=${ZEPAUTH_PACKAGE})
    set(properties TIMEOUT 300)
    if(suite_TIMEOUT)
        set(properties TIMEOUT ${suite_TIMEOUT})
    endif()
    if(suite_PROCESSORS)
        list(APPEND properties PROCESSORS ${suite_PROCESSORS})
    endif()
    if(suite_WINE)
        list(APPEND env WINEPREFIX=${ZEPAUTH_WINE_PREFIX_${suite_WINE}}
                        ZEPAUTH_WINE_MODE=${suite_WINE})
        list(APPEND properties FIXTURES_REQUIRED ${ZEPAUTH_WINE_FIXTURE_${suite_WINE}}
                               RESOURCE_LOCK ${ZEPAUTH_WINE_LOCK_${suite_WINE}})
    endif()
    add_test(NAME ${name} COMMAND ${PYTHON3} ${suite_UNPARSED_ARGUMENTS}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/${folder})
    set_tests_properties(${name} PROPERTIES LABELS "${suite_LABELS}" ENVIRONMENT "${env}"
                                            ${properties})
endfunction()

zepauth_python_test(dll.file wine -m unittest -v test_dll_file LABELS win32)
zepauth_python_test(wine.abi wine -m unittest -v test_abi WINE win7 LABELS win32 wine)
zepauth_python_test(wine.ntlmauth wine -m unittest -v test_ntlm_auth WINE win7 LABELS win32 wine)
zepauth_python_test(wine.staged wine -m unittest -v test_staged WINE win7 LABELS win32 wine)
zepauth_python_test(wine.longlived wine -m unittest -v test_long_lived_host WINE win7
                    LABELS win32 wine)
zepauth_python_test(wine.environment wine -m unittest -v test_wine_environment WINE win7
                    LABELS win32)
