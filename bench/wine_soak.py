#!/usr/bin/python3
"""A long soak on the real platform: many real handshakes in one zephost process under Wine,
per command path, with the host's resident memory, the memory of the ntlm_auth helpers that it
started and the number of them alive, read at the start (after the first handshake, once the
NTLM package is loaded), at every checkpoint and at the end. Beside them the same figures for
direct_sspi_client.exe making as many handshakes straight through SSPI and giving everything
back after each: growth that Wine shows without the module is not the module's.

  PYTHONPATH=tests /usr/bin/python3 bench/wine_soak.py [--handshakes N] [--every K] [--build-dir DIR]

A measurement, not a test: it prints a table and a verdict per path (the module's growth at
most the direct client's plus 5 percentage points, at most one helper alive) and exits 1 when
a verdict fails. Needs the win32 build and Debian's python3-impacket for the challenge.
"""

import argparse
import base64
import os
import subprocess
import sys
import time

from zeptest import build, make_challenge, wine
from zeptest.credential_cache import CredentialCache
from zeptest.processes import helpers_started_by
from zeptest.zephost import Host

USER, PASSWORD, DOMAIN = "alice", "s3cret", "ZEPTEST"
ALLOWED_EXTRA_GROWTH = 5.0  # percentage points over the direct client's growth
CHECKPOINT_TIMEOUT = 600  # seconds for one stretch of handshakes


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample(pid):
    helpers = helpers_started_by(pid)
    return (resident_kib(pid), sum(resident_kib(h) for h in helpers), len(helpers))


def challenge_text():
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV",
                               bytes.fromhex("0123456789abcdef"))
    return base64.b64encode(raw).decode("ascii")


def module_path(commands, env, handshakes, every):
    """Samples of one zephost process running the commands once per handshake."""
    host = Host(env=env)
    samples = []
    try:
        for done in range(1, handshakes + 1):
            for command in commands:
                host.run(*command)
            if done == 1 or done % every == 0 or done == handshakes:
                samples.append((done, sample(host.pid)))
    finally:
        host.close()
    return samples


def direct_path(build_dir, user, env, handshakes, every):
    """Samples of direct_sspi_client.exe, which waits at each checkpoint to be read."""
    client = os.path.join(build_dir, "direct_sspi_client.exe")
    # Its first checkpoint comes after one handshake, like the module's start sample.
    process = subprocess.Popen(["wine", client, str(handshakes), user, PASSWORD, DOMAIN,
                                challenge_text(), str(every)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=wine.environment(env))
    samples = []
    try:
        for line in iter(process.stdout.readline, b""):
            if not line.startswith(b"checkpoint "):
                continue
            done = int(line.split()[1])
            samples.append((done, sample(process.pid)))
            process.stdin.write(b"go\n")
            process.stdin.flush()
        process.wait(timeout=CHECKPOINT_TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
    return samples


def growth(samples):
    first, last = samples[0][1][0], samples[-1][1][0]
    return 100.0 * (last - first) / first if first else 0.0


def print_samples(name, samples):
    print("%-34s %s" % (name, "  ".join("%d: %d+%d KiB, %d alive" % (done, host, helpers, alive)
                                        for done, (host, helpers, alive) in samples)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--handshakes", type=int, default=2000)
    parser.add_argument("--every", type=int, default=500)
    parser.add_argument("--build-dir", default=build.build_dir())
    options = parser.parse_args()
    os.environ["ZEPAUTH_BUILD_DIR"] = os.path.abspath(options.build_dir)

    challenge = challenge_text()
    cache = CredentialCache(PASSWORD)
    try:
        env = cache.environment()
        module_paths = [
            ("ZEPAUTH_NTLMAUTH", "-",
             [("ZEPAUTH_NTLMAUTH", "t"), ("ZEPAUTH_NTLMAUTH", "t", "", "", "", challenge)]),
            ("staged, explicit identity", USER,
             [("ZEPAUTH_INIT", USER, PASSWORD, DOMAIN), ("ZEPAUTH_FIRSTTOKEN", "t"),
              ("ZEPAUTH_SECONDTOKEN", challenge, "x", "t"), ("ZEPAUTH_SHUTDOWN",)]),
            ("staged, logged-on user", "-",
             [("ZEPAUTH_INIT",), ("ZEPAUTH_FIRSTTOKEN", "t"),
              ("ZEPAUTH_SECONDTOKEN", challenge, "x", "t"), ("ZEPAUTH_SHUTDOWN",)]),
        ]
        direct = {}
        failed = False
        print("resident memory of the host + of its ntlm_auth helpers, and helpers alive, "
              "after N handshakes")
        for name, user, lines in module_paths:
            started = time.monotonic()
            samples = module_path(lines, env, options.handshakes, options.every)
            seconds = time.monotonic() - started
            if user not in direct:
                direct[user] = direct_path(options.build_dir, user, env,
                                           options.handshakes, options.every)
            baseline = direct[user]
            print_samples(name, samples)
            print_samples("  direct SSPI client, " + ("logged-on user" if user == "-"
                                                       else "explicit identity"), baseline)
            most_alive = max(alive for _, (_, _, alive) in samples)
            ok = (growth(samples) <= growth(baseline) + ALLOWED_EXTRA_GROWTH and most_alive <= 1
                  and samples[-1][0] == options.handshakes)
            failed |= not ok
            print("  growth %.1f %% (direct %.1f %%), at most %d helper alive, %.1f ms per "
                  "handshake: %s" % (growth(samples), growth(baseline), most_alive,
                                     1000.0 * seconds / options.handshakes,
                                     "ok" if ok else "FAILED"))
            sys.stdout.flush()
    finally:
        cache.remove()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
