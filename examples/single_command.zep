# The logged-on user's handshake with one command, called twice:
#   wine zephost.exe zepauth.dll single_command.zep

# Without a challenge: the opening token, delivered under "token".
ZEPAUTH_NTLMAUTH token

# With the server's challenge as the fifth argument: the answer, again under "token".
# Arguments two to four only hold places. This challenge is a fixed sample.
ZEPAUTH_NTLMAUTH token "" "" "" TlRMTVNTUAACAAAADgAOADgAAAAFgoqiASNFZ4mrze8AAAAAAAAAAFQAVABGAAAACgBhSgAAAA9aAEUAUABUAEUAUwBUAAEADABaAEUAUABTAFIAVgACAA4AWgBFAFAAVABFAFMAVAADAAwAegBlAHAAcwByAHYABAAOAHoAZQBwAHQAZQBzAHQABwAIAABww9Mskt0BAAAAAA==
