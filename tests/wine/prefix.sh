#!/usr/bin/env bash
# prefix.sh start|stop: makes the Wine prefix of the test run ready, or shuts its wineserver
# down. WINEPREFIX names the prefix (inside the build tree), ZEPAUTH_WINE_MODE its platform
# mode (scripts/wine-env lists them; win7 when unset).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/wine-env
source "$here/../../scripts/wine-env" "${WINEPREFIX:?WINEPREFIX names the test prefix}" \
  "${ZEPAUTH_WINE_MODE:-win7}"
# Debian's wineserver ends as soon as its last Wine process does (-p0) and takes the prefix's
# services down with it; a test that starts its next host at that moment meets a server on
# its way out ("wine client error:0: recvmsg: Connection reset by peer"), the more often the
# busier the machine. So the test run keeps one server up until `stop`, or until 10 minutes
# without any Wine process when the run was cut short. Its services (services.exe,
# winedevice.exe) are started here too: they inherit the standard streams of the process
# that starts them and live as long as the server, and a test reading a program's output to
# its end would otherwise wait for them.
keep_server() {
  wine_stop
  timeout 30 wineserver -p600 </dev/null >/dev/null 2>&1
  timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1
}
case "${1:-}" in
  start) wine_ready && keep_server ;;
  stop) wine_stop ;;
  *) echo "usage: prefix.sh start|stop" >&2; exit 2 ;;
esac
