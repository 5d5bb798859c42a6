"""The Python test support of zepauth: what the Wine, end-to-end, domain and release suites,
the demo and the benchmarks share. The suites import it as the package `zeptest`, found
through PYTHONPATH=tests (ctest sets it for every Python suite; scripts/demo, scripts/soak
and scripts/bench set it for their programs); see docs/developing.md.

    build              where the build's programs, package and sources are
    wine               the Wine environment and the platform modes (from scripts/wine-env)
    zephost            the one zephost.exe driver: a script run at once, or a long-lived host
    script_driver      the HTTP side of a script: one keep-alive connection, whole handshakes
    processes          the process-ancestry walk (what a host started, what its tree holds)
    ntlm_message       the NTLM message decoder
    make_challenge     a server's challenge (type 2), as a stand-alone server makes it
    credential_cache   the stand-in for Samba's credential cache of the logged-on user
    release_package    the release zip, unpacked for a test
    zepcheck_runner    zepcheck.exe run as a script author runs it
    acceptors/         the NTLM servers of the tests, each started on 127.0.0.1
    domain/            the test domain: a Samba AD DC in private namespaces
"""
