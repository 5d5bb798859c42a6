# End to end: the real DLL under Wine against independent NTLM acceptors on 127.0.0.1.

# Our impacket acceptor's own tests. No Wine.
zepauth_python_test(e2e.acceptor e2e -m unittest test_ntlm_acceptor LABELS e2e)

foreach(suite EndToEndTest ReleasePackageTest)
    zepauth_python_test(e2e.${suite} e2e -m unittest -v test_end_to_end.${suite} WINE win7
                        LABELS e2e wine TIMEOUT 600)
endforeach()

# zepcheck.exe, the self-test that ships with the DLL: against the impacket acceptor and the
# servers it must diagnose, then against Apache, through Squid and against the mail servers,
# in plain text and over TLS.
# One entry per server, or per kind of server.
foreach(suite Zepcheck Apache Squid Mail MailTls)
    zepauth_python_test(e2e.zepcheck.${suite} e2e -m unittest -v test_zepcheck.${suite}Test
                        WINE win7 LABELS e2e wine)
endforeach()
# zepcheck.exe against servers that try to fool, hang or flood it: one table, rows in parallel.
zepauth_python_test(e2e.zepcheck.Hostile e2e -m unittest -v test_zepcheck_hostile WINE win7
                    LABELS e2e wine)

# zepcheck.exe against the mistakes a new user makes: a plain scheme at a TLS port, a URL that
# redirects or asks for nothing, no challenge to the opening token, the wrong domain, a proxy
# that is not there, answers itself or never answers.
foreach(suite HostileCauses TlsServersCauses)
    zepauth_python_test(e2e.zepcheck.${suite} e2e -m unittest -v test_zepcheck_causes.${suite}Test
                        WINE win7 LABELS e2e wine)
endforeach()

# zepcheck over HTTPS with Wine's Schannel: Apache behind the test CA's certificates, Squid's
# CONNECT tunnel to it, the acceptor that requires channel binding, and servers that misbehave
# inside the TLS records (an answer sent ahead in pieces, a byte a second, a renegotiation).
foreach(suite ApacheTls SquidTunnel ChannelBinding TlsTransport TlsHostile)
    zepauth_python_test(e2e.zepcheck.${suite} e2e -m unittest -v test_zepcheck_tls.${suite}Test
                        WINE win7 LABELS e2e wine)
endforeach()

# zepcheck where the network misleads or never answers: a silent name server in a network
# namespace of the test's own (root), a certificate holding an IP address as text only, and
# hosts that a resolver would read as another address.
zepauth_python_test(e2e.zepcheck.Network e2e -m unittest -v test_zepcheck_network WINE win7
                    LABELS e2e wine)
# zepcheck judging chains made for each row: trust without the network, revocation within its
# budget, each broken rule named for its certificate, a pinned certificate, a CA file that
# cannot be used, weak certificates.
zepauth_python_test(e2e.zepcheck.Certificates e2e -m unittest -v
                    test_zepcheck_certificates.CertificatesTest WINE win7 LABELS e2e wine)

# The README's main job, kept working: the demo's two handshakes end in a 200.
zepauth_python_test(e2e.demo e2e demo.py WINE win7 LABELS e2e wine)

# The acceptor matrix: every acceptor, started by its test on 127.0.0.1, through both command
# paths. One ctest entry per acceptor, so that a failure names the server; the mail servers
# last.
foreach(acceptor Impacket Apache Squid SambaSquidProtocol SambaSpnegoProtocol Imap Pop3 Smtp
                 CyrusSmtp)
    zepauth_python_test(e2e.matrix.${acceptor} e2e -m unittest -v
                        test_acceptor_matrix.${acceptor}Test WINE win7 LABELS e2e wine)
endforeach()

# Acceptors that offer only Negotiate or GSS-SPNEGO, proven with the DLL's tokens: one entry,
# so that the module's one throw-away domain serves them all.
zepauth_python_test(e2e.negotiate e2e -m unittest -v test_negotiate_acceptors WINE win7
                    LABELS e2e wine)

# zepcheck against the same acceptors: its tokens under Negotiate and GSS-SPNEGO, its verdicts.
zepauth_python_test(e2e.zepcheck_negotiate e2e -m unittest -v test_zepcheck_negotiate WINE win7
                    LABELS e2e wine)

# The authenticate message made through the DLL, decoded against its negotiate and challenge.
zepauth_python_test(e2e.authenticate_message e2e -m unittest -v test_authenticate_message
                    WINE win7 LABELS e2e wine)

# The acceptor fixtures themselves: start, stop by PID, failure to start, lifetime. No Wine.
zepauth_python_test(e2e.fixtures e2e -m unittest -v test_acceptor_fixtures LABELS e2e)

# The test domain: a Samba AD DC, its winbindd as the logged-on user's real credential cache,
# and the real DLL under Wine, all in private namespaces (root only), in a prefix of its own;
# checks the machine after.
zepauth_python_test(e2e.domain domain -m unittest -v test_domain LABELS e2e wine domain
                    TIMEOUT 600)
