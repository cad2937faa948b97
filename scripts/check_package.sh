#!/usr/bin/env bash
# Checks a built Debian package: its control fields, that it holds every file
# a user needs, and that the programs it unpacks list a backup and export a
# graph with the layout worker they carry.
#   scripts/check_package.sh build/package/dendrix_<version>_amd64.deb
set -euo pipefail
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }

info=$(dpkg-deb --info "$deb")
field() { printf '%s\n' "$info" | sed -n "s/^ $1: //p"; }
[ "$(field Package)" = dendrix ] || fail "package name is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture '$(field Architecture)'"
depends=$(field Depends)
# Found by dpkg-shlibdeps from the programs' libraries, and the ones loaded at run time.
for needed in libqt6widgets6 libqt6printsupport6 libgvc6 libsqlite3-0 qt6-qpa-plugins qt6-wayland \
              libwayland-client0 fontconfig; do
    case ", $depends," in *", $needed"[\ ,]*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/bin/dendrix ./usr/bin/dendrix-cli ./usr/libexec/dendrix/dendrix-layout \
            ./usr/share/applications/dendrix.desktop \
            ./usr/share/icons/hicolor/48x48/apps/dendrix.png \
            ./usr/share/doc/dendrix/guide.html \
            ./usr/share/metainfo/org.dendrix.Dendrix.metainfo.xml \
            ./usr/share/man/man1/dendrix.1.gz ./usr/share/man/man1/dendrix-cli.1.gz \
            ./usr/share/bash-completion/completions/dendrix-cli; do
    printf '%s\n' "$contents" | grep -qx "$path" || fail "missing $path"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
printf '{"devices": [{"folder": "phone", "display_name": "Phone", "entries": [{"path": "Documents/Graphs/flow.gv", "contents": "digraph flow { start -> done }"}]}]}' \
    > "$work/spec.json"
python3 "$here/make_backup.py" "$work/backups" --spec "$work/spec.json"
listing=$("$work/root/usr/bin/dendrix-cli" list --root "$work/backups")
printf '%s\n' "$listing" | grep -q "^graph	.*	flow$" || fail "unpacked dendrix-cli listed: $listing"
"$work/root/usr/bin/dendrix-cli" export --root "$work/backups" --device "$work/backups/phone" \
    --graph flow --format png -o "$work/flow.png"
[ "$(head -c 8 "$work/flow.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "export is no PNG"
"$work/root/usr/bin/dendrix-cli" export --root "$work/backups" --device phone \
    --graph flow --format pdf -o "$work/flow.pdf"
[ "$(head -c 5 "$work/flow.pdf")" = "%PDF-" ] || fail "export is no PDF"
version=$("$work/root/usr/bin/dendrix-cli" --version)
[ "$version" = "dendrix-cli $(field Version)" ] || fail "dendrix-cli --version says '$version'"

# What the desktop reads: the entry and the metainfo pass their validators,
# the manual pages read without warnings, the completion loads in bash.
share=$work/root/usr/share
desktop-file-validate "$share/applications/dendrix.desktop" || fail "desktop entry is not valid"
# The metainfo with the desktop entry and icons it names, as installed.
appstreamcli validate-tree --no-net "$work/root/usr" >/dev/null ||
    fail "metainfo is not valid: $(appstreamcli validate-tree --no-net "$work/root/usr")"
for page in dendrix dendrix-cli; do
    warnings=$(MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
bash -c "source '$share/bash-completion/completions/dendrix-cli' && complete -p dendrix-cli" >/dev/null ||
    fail "the bash completion does not load"
echo "package check: $(basename "$deb") is complete and its programs work"
