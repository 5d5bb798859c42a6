# The platform modes under Wine. In each mode's prefix: platform.<mode>.binding, the security
# library that the DLL binds (and the folder it comes from) with both command paths, and
# platform.<mode>.impacket, the acceptor matrix's impacket row (win7's is e2e.matrix.Impacket).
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
        zepauth_platform_test(${mode} impacket test_acceptor_matrix.ImpacketTest)
    endif()
endforeach()

# The matrix that `scripts/demo --matrix` prints, kept working: one round of every acceptor
# and command path in the 9x family's prefix.
add_test(NAME e2e.interop
         COMMAND ${PYTHON3} interop.py --rounds 1
                 win98=${ZEPAUTH_WINE_PREFIX_win98}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e.interop PROPERTIES FIXTURES_REQUIRED ${ZEPAUTH_WINE_FIXTURE_win98}
                     RESOURCE_LOCK ${ZEPAUTH_WINE_LOCK_win98} LABELS "e2e;wine;platform"
                     ENVIRONMENT "${ZEPAUTH_WINE_ENV_win98}" TIMEOUT 300)
