# Every command once, as a host runs them: the fixed results and both int outputs 0.
!name
!table
ZEPAUTH_SHUTDOWN
ZEPAUTH_INIT
ZEPAUTH_SHUTDOWN "with blanks" ""
NOT_A_COMMAND
