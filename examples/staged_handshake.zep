# A whole staged handshake, as zephost runs it:
#   wine zephost.exe zepauth.dll staged_handshake.zep
# A script in a real host does the same, carrying the tokens to the server itself.

# The credential of an explicit account: user, password, domain.
ZEPAUTH_INIT alice "correct horse" ZEPTEST

# The opening token (NTLM type 1), delivered as Base64 under the name "negotiate".
# The script sends it to the server: Authorization: NTLM <negotiate>
ZEPAUTH_FIRSTTOKEN negotiate

# The server answers 401 with WWW-Authenticate: NTLM <challenge>. The challenge goes in
# first; the second argument is a place holder; the answer (NTLM type 3) is delivered
# under the third. This challenge is a fixed sample; a real one comes from the server.
ZEPAUTH_SECONDTOKEN TlRMTVNTUAACAAAADgAOADgAAAAFgoqiASNFZ4mrze8AAAAAAAAAAFQAVABGAAAACgBhSgAAAA9aAEUAUABUAEUAUwBUAAEADABaAEUAUABTAFIAVgACAA4AWgBFAFAAVABFAFMAVAADAAwAegBlAHAAcwByAHYABAAOAHoAZQBwAHQAZQBzAHQABwAIAABww9Mskt0BAAAAAA== "" authenticate

# The script sends Authorization: NTLM <authenticate>; the server answers 200 or 401.
ZEPAUTH_SHUTDOWN
