"""The NTLM acceptors of the end-to-end tests, each started by the test on 127.0.0.1.

    from zeptest.acceptors import apache, hostile, ntlm_acceptor, samba, squid
    from zeptest.acceptors import certificates, channel_binding

    with apache.start({("ZEPTEST", "alice"): "pw"}) as server:   # server.port, server.url
        ...
    with squid.start("pw") as proxy:              # proxy.url is the proxy, proxy.target the
        ...                                       # URL to GET through it
    with samba.start("pw") as helper:             # ntlm_auth's helper lines, no port
        helper.send("YR", negotiate)              # samba.Exchange(helper): in the place
                                                  # of a web server for script_driver
    with ntlm_acceptor.start({(None, "bob"): "pw"}) as server:   # ours, on impacket, in
        ...                                                      # this process
    with hostile.start("dribble") as server:      # a server that misbehaves in one way
        ...                                       # (hostile_server.MISBEHAVIOURS)
    with gensec.provision({"alice": "pw"}) as domain:           # Samba's GENSEC over a
        with gensec.start(domain) as server:                     # throw-away domain:
            ...                                                  # Negotiate only
        gensec.start_squid(domain)                # Squid with auth_param negotiate only
    apache.start_negotiate_only(accounts)         # Apache behind a relay: Negotiate only
    postfix.start_spnego(accounts)                # Cyrus SASL: AUTH GSS-SPNEGO only
    dovecot.start_spnego("pw")                    # GSS-SPNEGO only, refuses NTLM under it
    made = certificates.make()                    # a test CA and its certificates
    with apache.start(accounts, tls=made.good) as server:        # https://127.0.0.1:PORT
        ...
    with channel_binding.start(accounts, made.good) as server:   # ours over TLS, requiring
        ...                                                      # its channel binding
    with tls_hostile.start("https-ahead-in-pieces", made.good) as server:  # misbehaves
        ...                                       # inside the TLS records (tls_hostile.SCRIPTS)

Squid, Apache, Squid's origin server and the hostile servers are processes
(process.ServerProcess): each gets a free port, its configuration, state and logs in a fresh
directory under $ZEPAUTH_BUILD_DIR/servers/, or in the system's temporary folder when run as
root from a build tree that the servers' unprivileged users cannot reach
(process.servers_root; removed on stop unless ZEPAUTH_KEEP_SERVER_DIRS=1), runs under
`timeout` so that it cannot outlive a killed test by long (ServerProcess.lifetime), and is
stopped by its PID, with its process group (helpers included). start() returns once the
server itself answers on its port (its Server header: not another process that took the
port; such a port is replaced); a server that does not within process.START_TIMEOUT raises
process.ServerError, with its logs, which fails the test. `.logs()` gives the tails of a
server's logs for a failure message.
"""
