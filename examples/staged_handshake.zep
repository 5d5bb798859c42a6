# A whole staged handshake with an explicit account, as zephost runs it. A script in a real
# host does the same, carrying the tokens to the server itself.
#
# Run it from the unpacked zip's folder:
#   Windows: zephost.exe zepauth.dll examples\staged_handshake.zep
#   Wine:    wine zephost.exe zepauth.dll examples/staged_handshake.zep
#
# zephost prints each delivery as name=value and each command's result as a line of its own:
# the opening token (NTLM type 1) and the answer to the sample challenge (type 3) as Base64;
# the answer differs from run to run. The account needs no server and no logon session: the
# package answers with the password given here, on any machine.
#   @ZEPAUTH_INIT result="init complete" ints=0,0 returned=stored
#   negotiate=TlRMTVNTUAAB...
#   @ZEPAUTH_FIRSTTOKEN result="" ints=0,0 returned=stored
#   authenticate=TlRMTVNTUAAD...
#   @ZEPAUTH_SECONDTOKEN result="" ints=0,0 returned=stored
#   @ZEPAUTH_SHUTDOWN result="" ints=0,0 returned=stored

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
