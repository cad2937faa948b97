#!/usr/bin/env bash
# Installs what is missing, builds Dendrix (release) and opens its window on
# the user's backups.
#   scripts/run.sh            the window over $XDG_DATA_HOME/Apple Computer/MobileSync/Backup
#   scripts/run.sh --demo     the window over a temporary backup root filled with
#                             sample devices and graphs (scripts/make_backup.py)
# With no display to open a window on, it says so and prints the catalogue
# with dendrix-cli list instead.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
for arg in "$@"; do
    case "$arg" in
        --demo) demo=1 ;;
        *) echo "run.sh: unknown option $arg (only --demo)" >&2; exit 2 ;;
    esac
done

scripts/install-deps.sh run
cmake --preset release -DDENDRIX_TESTS=OFF -DDENDRIX_BENCH=OFF >/dev/null
cmake --build --preset release

if [ "$demo" -eq 1 ]; then
    data=$(mktemp -d "${TMPDIR:-/tmp}/dendrix-demo-XXXXXX")
    trap 'rm -rf "$data"' EXIT
    root="$data/Apple Computer/MobileSync/Backup"
    mkdir -p "$root"
    python3 scripts/make_backup.py "$root" --devices 3 --graphs 8 >/dev/null
    export XDG_DATA_HOME="$data"
    echo "demo backups in $root" >&2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window;" \
         "the catalogue from dendrix-cli list instead:" >&2
    cli=build/release/cli/dendrix-cli
    if [ ! -x "$cli" ]; then
        echo "run.sh: $cli was not built" >&2
        exit 1
    fi
    "$cli" list
    exit $?
fi
build/release/shell/dendrix
