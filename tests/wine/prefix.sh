#!/usr/bin/env bash
# prefix.sh start|stop: makes the Wine prefix of the test run ready, or shuts its wineserver
# down. WINEPREFIX names the prefix (inside the build tree), ZEPAUTH_WINE_MODE its platform
# mode (scripts/wine-env lists them; win7 when unset).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/wine-env
source "$here/../../scripts/wine-env" "${WINEPREFIX:?WINEPREFIX names the test prefix}" \
  "${ZEPAUTH_WINE_MODE:-win7}"
case "${1:-}" in
  start) wine_ready ;;
  stop) wine_stop ;;
  *) echo "usage: prefix.sh start|stop" >&2; exit 2 ;;
esac
