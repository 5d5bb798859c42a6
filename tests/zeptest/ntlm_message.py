"""The NTLM message decoder of the tests: what kind of message a Base64 token is."""

import base64
import struct

SIGNATURE = b"NTLMSSP\0"
NEGOTIATE, CHALLENGE, AUTHENTICATE = 1, 2, 3


def decode(text):
    """Decodes a Base64 NTLM message; returns (message type, raw bytes). Raises ValueError
    when the text is no NTLM message."""
    raw = base64.b64decode(text, validate=True)
    if len(raw) < 12 or raw[:8] != SIGNATURE:
        raise ValueError("not an NTLM message: %r" % raw[:12])
    return struct.unpack("<I", raw[8:12])[0], raw
