"""The channel-binding acceptor: our impacket acceptor (ntlm_acceptor.py) over TLS, in this
process, requiring of every NTLMv2 answer the "tls-server-end-point" channel binding of its
own certificate, as a server with Extended Protection set to required does.

    with channel_binding.start({("ZEPTEST", "alice"): "pw"}, made.good) as server:
        server.url                 # https://127.0.0.1:PORT/protected
        server.channel_binding     # the MsvAvChannelBindings value it requires
        server.verdicts_snapshot() # ... reason "no-channel-binding" for empty bindings

An answer without MsvAvChannelBindings counts as one with zeros; both are refused, as is any
other value than the required one.
"""

import ssl

from . import ntlm_acceptor
from .ntlm_acceptor import channel_binding_hash, tls_server_end_point


def server_context(pair):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pair.cert, pair.key)
    return context


def required_binding(certificate_pem_path):
    with open(certificate_pem_path) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    return channel_binding_hash(tls_server_end_point(der))


def start(accounts, pair):
    """accounts: {(domain, user): password}; pair: the certificates.Pair it serves."""
    return ntlm_acceptor.start(accounts, tls_context=server_context(pair),
                               channel_binding=required_binding(pair.cert))
