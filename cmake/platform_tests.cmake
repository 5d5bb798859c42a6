# The platform modes under Wine. In each mode's prefix: platform.<mode>.binding, the security
# library that the DLL binds (and the folder it comes from) with both command paths, and
# platform.<mode>.impacket, the end-to-end suite's row against the impacket acceptor (win7's
# row is the end-to-end suite itself).
function(zepauth_platform_test mode name suite)
    add_test(NAME platform.${mode}.${name}
             COMMAND ${PYTHON3} -m unittest -v ${suite}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(platform.${mode}.${name} PROPERTIES
                         FIXTURES_REQUIRED ${ZEPAUTH_WINE_FIXTURE_${mode}}
                         RESOURCE_LOCK ${ZEPAUTH_WINE_LOCK_${mode}}
                         LABELS "e2e;wine;platform" ENVIRONMENT "${ZEPAUTH_WINE_ENV_${mode}}"
                         TIMEOUT 600)
endfunction()

foreach(mode IN LISTS ZEPAUTH_WINE_MODES)
    zepauth_platform_test(${mode} binding test_platform)
    if(NOT mode STREQUAL "win7")
        zepauth_platform_test(${mode} impacket test_end_to_end.EndToEndTest)
    endif()
endforeach()
