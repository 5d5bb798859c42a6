"""The test domain: a Windows-style domain on this machine, with no stand-in of any kind, for
the domain suite (tests/domain/). A Samba AD domain controller and a web server that has it
check every logon (controller.py, web_server.py) run in private namespaces that keep them off
the machine (namespace.py, namespace.sh).
"""
