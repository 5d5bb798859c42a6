# End to end: the real DLL under Wine against an independent NTLM acceptor on 127.0.0.1.
set(ZEPAUTH_E2E_ENV ${ZEPAUTH_WINE_ENV} ZEPAUTH_PACKAGE=${ZEPAUTH_PACKAGE})

# An end-to-end suite under Wine in the default prefix: NAME runs `python3 -m unittest TARGET`.
function(zepauth_e2e_test name target)
    add_test(NAME ${name} COMMAND ${PYTHON3} -m unittest -v ${target}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(${name} PROPERTIES
                         FIXTURES_REQUIRED wine LABELS "e2e;wine" ENVIRONMENT "${ZEPAUTH_E2E_ENV}"
                         TIMEOUT 300 RESOURCE_LOCK wineprefix)
endfunction()

add_test(NAME e2e.acceptor
         COMMAND ${PYTHON3} -m unittest test_ntlm_acceptor
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e.acceptor PROPERTIES LABELS e2e TIMEOUT 300)

foreach(suite EndToEndTest ReleasePackageTest)
    add_test(NAME e2e.${suite}
             COMMAND ${PYTHON3} -m unittest -v test_end_to_end.${suite}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
    set_tests_properties(e2e.${suite} PROPERTIES FIXTURES_REQUIRED wine LABELS "e2e;wine"
                                                 ENVIRONMENT "${ZEPAUTH_E2E_ENV}" TIMEOUT 600
                                                 RESOURCE_LOCK wineprefix)
endforeach()

# zepcheck.exe, the self-test that ships with the DLL: against the impacket acceptor and the
# servers it must diagnose, then against Apache and through Squid. One entry per server.
foreach(suite Zepcheck Apache Squid)
    zepauth_e2e_test(e2e.zepcheck.${suite} test_zepcheck.${suite}Test)
endforeach()
# zepcheck.exe against servers that try to fool, hang or flood it: one table, rows in parallel.
zepauth_e2e_test(e2e.zepcheck.Hostile test_zepcheck_hostile)

# zepcheck over HTTPS with Wine's Schannel: Apache behind the test CA's certificates, Squid's
# CONNECT tunnel to it, and the acceptor that requires channel binding.
foreach(suite ApacheTls SquidTunnel ChannelBinding)
    zepauth_e2e_test(e2e.zepcheck.${suite} test_zepcheck_tls.${suite}Test)
endforeach()

# The README's main job, kept working: the demo's two handshakes end in a 200.
add_test(NAME e2e.demo COMMAND ${PYTHON3} demo.py WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e.demo PROPERTIES FIXTURES_REQUIRED wine LABELS "e2e;wine"
                                         ENVIRONMENT "${ZEPAUTH_E2E_ENV}" TIMEOUT 300
                                         RESOURCE_LOCK wineprefix)

# The acceptor matrix: every acceptor, started by its test on 127.0.0.1, through both command
# paths. One ctest entry per acceptor, so that a failure names the server.
foreach(acceptor Impacket Apache Squid SambaSquidProtocol SambaSpnegoProtocol)
    zepauth_e2e_test(e2e.matrix.${acceptor} test_acceptor_matrix.${acceptor}Test)
endforeach()

# The authenticate message made through the DLL, decoded against its negotiate and challenge.
zepauth_e2e_test(e2e.authenticate_message test_authenticate_message)

# The acceptor fixtures themselves: start, stop by PID, failure to start, lifetime. No Wine.
add_test(NAME e2e.fixtures COMMAND ${PYTHON3} -m unittest -v test_acceptor_fixtures
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e.fixtures PROPERTIES LABELS e2e TIMEOUT 300
                                             ENVIRONMENT "ZEPAUTH_BUILD_DIR=${CMAKE_BINARY_DIR}")

# The test domain: a Samba AD DC, its winbindd as the logged-on user's real credential cache,
# and the real DLL under Wine, all in private namespaces (root only); checks the machine after.
add_test(NAME e2e.domain COMMAND ${PYTHON3} -m unittest -v test_domain
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
set_tests_properties(e2e.domain PROPERTIES LABELS "e2e;wine;domain" ENVIRONMENT "${ZEPAUTH_E2E_ENV}"
                                           TIMEOUT 600)
