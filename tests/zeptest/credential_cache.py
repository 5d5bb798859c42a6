"""A stand-in for Samba's credential cache of the logged-on user, for tests and the demo.

For the logged-on user, Wine's NTLM package runs
    ntlm_auth --helper-protocol=ntlmssp-client-1 --username=USER --use-cached-creds
found on PATH. The cache here is a directory with ntlm_auth_wrapper under the name
ntlm_auth, put first on the PATH that Wine gets; it answers --use-cached-creds with a
password kept in a file of mode 0600. It is test fixture only: never part of the DLL or
of the release package.

It stays for what runs without a domain: the acceptor matrix, zepcheck's tests, the platform
modes and the demo. The real cache is proven by the domain suite (tests/domain/): there the secret comes from winbindd's credential cache and a domain
controller checks every logon, with no stand-in of any kind.
"""

import functools
import os
import pwd
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "ntlm_auth_wrapper")


def logged_on_user():
    """The user Wine logs on as: $USER, else the Unix account."""
    return os.environ.get("USER") or pwd.getpwuid(os.getuid()).pw_name


@functools.lru_cache(maxsize=None)
def logged_on_domain():
    """The domain Wine's package sends for the logged-on user: ntlm_auth's, the workgroup of
    the machine's smb.conf (Samba's default when it names none)."""
    try:
        done = subprocess.run(["testparm", "-s", "--parameter-name=workgroup"],
                              capture_output=True, text=True, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired):
        return "WORKGROUP"
    return done.stdout.strip() or "WORKGROUP"


class CredentialCache:
    """Stands in for Samba's credential cache of the logged-on user: an ntlm_auth first on
    Wine's PATH that answers --use-cached-creds with the password in a 0600 file."""

    def __init__(self, password):
        self.directory = tempfile.mkdtemp(prefix="zepauth-cache-")
        os.symlink(WRAPPER, os.path.join(self.directory, "ntlm_auth"))
        self.password_file = os.path.join(self.directory, "password")
        descriptor = os.open(self.password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as handle:
            handle.write(password + "\n")

    def environment(self):
        return {"PATH": self.directory + os.pathsep + os.environ["PATH"],
                "ZEPAUTH_TEST_PASSWORD_FILE": self.password_file}

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)
