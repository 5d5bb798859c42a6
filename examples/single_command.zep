# The logged-on user's handshake with one command, called twice.
#
# Run it from the unpacked zip's folder:
#   Windows: zephost.exe zepauth.dll examples\single_command.zep
#   Wine:    wine zephost.exe zepauth.dll examples/single_command.zep
#
# zephost prints each delivery as name=value and each command's result as a line of its own.
# For a user with a logon session (the NTLM secret of the logon cached; under Wine, in
# Samba's winbindd), it prints the opening token (NTLM type 1) and the answer to the sample
# challenge (type 3) as Base64; the answer differs from run to run:
#   token=TlRMTVNTUAAB...
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
#   token=TlRMTVNTUAAD...
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
# On a machine with no logon session for the user there is no cached NTLM secret to answer
# with (under Wine: none in winbindd, as in a fresh prefix on a machine outside a domain):
# the package makes the opening token, but the answer is the empty value:
#   token=TlRMTVNTUAAB...
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
#   token=
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
# Where the NTLM package cannot run at all, the opening token is empty too: under Wine, when
# Samba's ntlm_auth (Debian's package winbind) is missing:
#   token=
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
#   token=
#   @ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored
# An empty value means "no token": a script starts again with the first call.

# Without a challenge: the opening token, delivered under "token".
ZEPAUTH_NTLMAUTH token

# With the server's challenge as the fifth argument: the answer, again under "token".
# Arguments two to four only hold places. This challenge is a fixed sample.
ZEPAUTH_NTLMAUTH token "" "" "" TlRMTVNTUAACAAAADgAOADgAAAAFgoqiASNFZ4mrze8AAAAAAAAAAFQAVABGAAAACgBhSgAAAA9aAEUAUABUAEUAUwBUAAEADABaAEUAUABTAFIAVgACAA4AWgBFAFAAVABFAFMAVAADAAwAegBlAHAAcwByAHYABAAOAHoAZQBwAHQAZQBzAHQABwAIAABww9Mskt0BAAAAAA==
