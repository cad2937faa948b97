#!/usr/bin/env bash
# Installs what is missing, builds Dendrix (release) and opens its window.
#   scripts/run.sh             the window over the folder chosen last with File > Open
#                              Backup Folder..., else $XDG_DATA_HOME/Apple Computer/MobileSync/Backup
#   scripts/run.sh --root DIR  the window over DIR (say, a folder of "idevicebackup2 backup DIR")
#   scripts/run.sh --demo      the window over a temporary backup root with one phone
#                              of each backup kind (per-file records, Manifest.mbdb,
#                              Manifest.db) and an encrypted tablet (scripts/demo_backup.json),
#                              holding the graphs of scripts/demo/
# With no display to open a window on, it says so and prints the catalogue
# with dendrix-cli list instead.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
root=
while [ $# -gt 0 ]; do
    case "$1" in
        --demo) demo=1 ;;
        --root)
            [ $# -ge 2 ] || { echo "run.sh: --root needs a folder" >&2; exit 2; }
            root=$2
            shift ;;
        --root=*) root=${1#--root=} ;;
        *) echo "run.sh: unknown option $1 (only --demo and --root DIR)" >&2; exit 2 ;;
    esac
    shift
done

scripts/install-deps.sh run
cmake --preset release -DDENDRIX_TESTS=OFF -DDENDRIX_BENCH=OFF >/dev/null
cmake --build --preset release

if [ "$demo" -eq 1 ]; then
    data=$(mktemp -d "${TMPDIR:-/tmp}/dendrix-demo-XXXXXX")
    trap 'rm -rf "$data"' EXIT
    root="$data/Backup"
    python3 scripts/make_backup.py "$root" --spec scripts/demo_backup.json >/dev/null
    echo "demo backups in $root" >&2
fi
# Given with --root, the folder is read for this run only and not remembered.
root_option=()
[ -z "$root" ] || root_option=(--root "$root")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window;" \
         "the catalogue from dendrix-cli list instead:" >&2
    cli=build/release/cli/dendrix-cli
    if [ ! -x "$cli" ]; then
        echo "run.sh: $cli was not built" >&2
        exit 1
    fi
    "$cli" list "${root_option[@]}"
    exit $?
fi
build/release/shell/dendrix "${root_option[@]}"
