#!/usr/bin/python3
"""The module's own cost of a real handshake under Wine: N staged handshakes through the DLL
(zephost.exe running ZEPAUTH_INIT, ZEPAUTH_FIRSTTOKEN, ZEPAUTH_SECONDTOKEN and
ZEPAUTH_SHUTDOWN with an explicit identity and a fixed challenge) beside the same N made by
direct_sspi_client.exe straight through SSPI, in the same run, as a ratio.

  PYTHONPATH=tests /usr/bin/python3 bench/wine_ratio.py [--handshakes N] [--runs R]
                                                        [--held-library] [--build-dir DIR]

Both programs run as one process doing 1 + N handshakes, and both are timed from inside,
over the N handshakes after the first: the client prints its own times; zephost's are the
times at which the result lines of the first and the last "ZEPAUTH_SHUTDOWN" appear in its
output file, which it flushes after every line. So neither process start nor the first
handshake, which loads the NTLM package, is in the figure. Runs alternate between the two,
the order swapped every round; the table shows medians, and the ratio is the median of the
paired ratios with its quartiles and a bootstrap interval of that median. Wine's NTLM starts
one ntlm_auth process per handshake, whose time varies by tens of percent from run to run:
the interval says how far the figure can be trusted. Needs the win32 build (cmake --build
--preset win32) and Debian's python3-impacket for the challenge. With --held-library a third
row runs the DLL path with the security library kept loaded throughout, which shows what
loading it for each handshake costs.
"""

import argparse
import base64
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from zeptest import build, make_challenge, wine

USER, PASSWORD, DOMAIN = "alice", "s3cret", "ZEPTEST"
# A fixed server challenge: every run answers the same type 2.
SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")
# The longest that one run may take; a hung Wine process must not hang the benchmark.
RUN_TIMEOUT = 600


def challenge_text():
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV",
                               SERVER_CHALLENGE)
    return base64.b64encode(raw).decode("ascii")


def staged_script(handshakes, challenge, held=False):
    # With held, a first "ZEPAUTH_NTLMAUTH" binds the security library, which that command
    # keeps loaded for the life of the process; the staged handshakes then never load it.
    first = b"ZEPAUTH_NTLMAUTH held\n" if held else b""
    one = "\n".join([
        "ZEPAUTH_INIT %s %s %s" % (USER, PASSWORD, DOMAIN),
        "ZEPAUTH_FIRSTTOKEN negotiate",
        'ZEPAUTH_SECONDTOKEN %s "" authenticate' % challenge,
        "ZEPAUTH_SHUTDOWN",
    ]) + "\n"
    return first + (one * handshakes).encode("ascii")


class Timing:
    def __init__(self, inside_ms, wall_s):
        self.inside_ms = inside_ms  # the N handshakes after the first
        self.wall_s = wall_s        # the whole process, start and first handshake included


def run_dll(build_dir, env, handshakes, challenge, held=False):
    """1 + handshakes staged handshakes through zephost.exe and zepauth.dll."""
    lines = []  # (arrival time, line)
    with tempfile.TemporaryFile() as script, tempfile.NamedTemporaryFile() as output, \
            tempfile.TemporaryFile() as errors:
        script.write(staged_script(1 + handshakes, challenge, held))
        script.seek(0)
        started = time.perf_counter()
        # Files, not pipes: under Wine every write of a program to a pipe costs the program
        # far more than the same write to a file, and that is no cost of the module.
        process = subprocess.Popen(
            ["wine", os.path.join(build_dir, "zephost.exe"),
             os.path.join(build_dir, "zepauth.dll")],
            stdin=script, stdout=output, stderr=errors, env=env)
        deadline = started + RUN_TIMEOUT
        with open(output.name, "rb") as reader:
            pending = b""
            while True:
                exited = process.poll() is not None
                chunk = reader.read()
                now = time.perf_counter()
                if chunk:
                    pending += chunk
                    *complete, pending = pending.split(b"\n")
                    lines.extend((now, line) for line in complete)
                elif exited:
                    break
                elif now > deadline:
                    process.kill()
                else:
                    time.sleep(0.0002)  # zephost flushes every line: a line is seen this late
        wall = time.perf_counter() - started
        errors.seek(0)
        error_text = errors.read().decode("latin-1")
    shutdowns = [at for at, line in lines if line.startswith(b"@ZEPAUTH_SHUTDOWN")]
    answers = sum(1 for _, line in lines if line.startswith(b"authenticate=TlRMTVNTUAAD"))
    if process.returncode != 0 or len(shutdowns) != 1 + handshakes or answers != 1 + handshakes:
        sys.exit("wine_ratio: zephost made %d of %d handshakes (%d answers), exit %s\n%s" %
                 (len(shutdowns), 1 + handshakes, answers, process.returncode, error_text))
    return Timing(1000.0 * (shutdowns[-1] - shutdowns[0]), wall)


def run_direct(build_dir, env, handshakes, challenge):
    """1 + handshakes handshakes made by direct_sspi_client.exe."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        started = time.perf_counter()
        returncode = subprocess.run(
            ["wine", os.path.join(build_dir, "direct_sspi_client.exe"), str(1 + handshakes),
             USER, PASSWORD, DOMAIN, challenge],
            stdin=subprocess.DEVNULL, stdout=output, stderr=errors, env=env,
            timeout=RUN_TIMEOUT, check=False).returncode
        wall = time.perf_counter() - started
        output.seek(0)
        errors.seek(0)
        text = output.read().decode("latin-1")
        error_text = errors.read().decode("latin-1")
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        fields[key] = value.strip()
    expected = "%d of %d" % (1 + handshakes, 1 + handshakes)
    if returncode != 0 or fields.get("handshakes") != expected:
        sys.exit("wine_ratio: direct_sspi_client failed (exit %d)\n%s%s" %
                 (returncode, text, error_text))
    return Timing(float(fields["elapsed_ms"]) - float(fields["first_ms"]), wall)


def start_services(build_dir, env):
    """One handshake with no pipes attached: the Wine services that the first program of a
    server starts inherit its standard handles, and must not hold a pipe of a timed run."""
    subprocess.run(
        ["wine", os.path.join(build_dir, "direct_sspi_client.exe"), "1", USER, PASSWORD, DOMAIN,
         challenge_text()],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=env, timeout=RUN_TIMEOUT, check=False)


def print_ratio(title, timings, baseline):
    """The median of the paired ratios, their quartiles, and a bootstrap 95% interval of the
    median, which tells whether the goal is met or the runs cannot tell."""
    ratios = sorted(t.inside_ms / b.inside_ms for t, b in zip(timings, baseline))
    quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
    draw = random.Random(20240601)
    medians = sorted(statistics.median(draw.choices(ratios, k=len(ratios)))
                     for _ in range(2000))
    print("%s: median %.4f (quartiles %.4f to %.4f, 95%% interval of the median %.4f to %.4f; "
          "goal <= 1.01)" % (title, statistics.median(ratios), quartiles[0], quartiles[2],
                             medians[50], medians[1949]))


def keep_wineserver(env):
    """Starts a persistent wineserver for the prefix unless one runs; True if this started it."""
    return subprocess.run(["wineserver", "-p"], env=env, check=False,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--handshakes", type=int, default=25,
                        help="handshakes timed per run (default %(default)s)")
    parser.add_argument("--runs", type=int, default=24,
                        help="runs of each program, interleaved (default %(default)s)")
    parser.add_argument("--build-dir", default=build.build_dir())
    parser.add_argument("--held-library", action="store_true",
                        help="also time the DLL path with the security library held loaded "
                             "by an earlier ZEPAUTH_NTLMAUTH, to show what loading it costs")
    args = parser.parse_args(argv)
    if not 1 <= args.handshakes <= 100000 or not 1 <= args.runs <= 100:
        parser.error("--handshakes takes 1 to 100000, --runs 1 to 100")
    build_dir = os.path.abspath(args.build_dir)
    for name in ("zephost.exe", "zepauth.dll", "direct_sspi_client.exe"):
        if not os.path.exists(os.path.join(build_dir, name)):
            sys.exit("wine_ratio: no %s in %s: build the win32 preset first" % (name, build_dir))

    # The tests' Wine environment, in the default mode's prefix of that build tree.
    os.environ["ZEPAUTH_BUILD_DIR"] = build_dir
    env = wine.environment()
    subprocess.run(["bash", "-c", 'source "$1" "$WINEPREFIX" && wine_ready', "_",
                    wine.script()], env=env, check=True)
    started_server = keep_wineserver(env)
    try:
        start_services(build_dir, env)
        challenge = challenge_text()
        # Warm-up: the server, the prefix's files and the package's processes in the caches.
        run_dll(build_dir, env, 1, challenge)
        run_direct(build_dir, env, 1, challenge)
        dll, direct, held = [], [], []
        programs = [(lambda: run_dll(build_dir, env, args.handshakes, challenge), dll),
                    (lambda: run_direct(build_dir, env, args.handshakes, challenge), direct)]
        if args.held_library:
            programs.append(
                (lambda: run_dll(build_dir, env, args.handshakes, challenge, True), held))
        for round_ in range(args.runs):
            for run, results in programs if round_ % 2 == 0 else reversed(programs):
                results.append(run())
    finally:
        if started_server:
            subprocess.run(["wineserver", "-k"], env=env, check=False)

    n = args.handshakes
    print("Wine, real NTLM handshakes with an explicit identity: %d runs of each program, "
          "interleaved, %d timed handshakes per run" % (args.runs, n))
    print("%-30s %18s %16s %18s" % ("", "per handshake", "%d handshakes" % n, "process wall"))
    rows = [("zepauth.dll through zephost", dll), ("direct SSPI client", direct)]
    if held:
        rows.insert(1, ("  the same, library held", held))
    for name, timings in rows:
        inside = statistics.median(t.inside_ms for t in timings)
        wall = statistics.median(t.wall_s for t in timings)
        print("%-30s %15.3f ms %13.1f ms %16.2f s" % (name, inside / n, inside, wall))
    print_ratio("ratio DLL path / direct SSPI", dll, direct)
    if held:
        print_ratio("ratio with the library held / direct SSPI", held, direct)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
