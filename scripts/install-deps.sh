#!/usr/bin/env bash
# Installs the Debian packages Dendrix needs, and only those that are missing.
#   scripts/install-deps.sh run    what building and starting the program needs
#   scripts/install-deps.sh test   that plus what the tests, fuzzers and benchmarks need
#   scripts/install-deps.sh fuzz   that plus clang and its fuzzing runtime (scripts/fuzz.sh)
set -euo pipefail

mode=${1:-run}
build=(cmake ninja-build g++ pkg-config python3 libxml2-dev libsqlite3-dev nettle-dev
       libgraphviz-dev qt6-base-dev qt6-image-formats-plugins libgif-dev libimagequant-dev libpng-dev
       libfontconfig-dev libxcb1-dev libwayland-dev qt6-wayland fontconfig fonts-dejavu-core
       cmark-gfm)
test=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      libplist-dev libplist-utils python3-cryptography
      graphviz graphviz-doc fonts-liberation libxml2-utils ghostscript python3-pil
      libreoffice-draw libreoffice-core inkscape
      xvfb xauth xdotool xclip imagemagick lldb weston
      cups cups-client cups-ipp-utils printer-driver-cups-pdf poppler-utils
      appstream desktop-file-utils man-db)
fuzz=(clang libclang-rt-14-dev)

wanted=("${build[@]}")
if [ "$mode" = test ]; then
    wanted+=("${test[@]}")
elif [ "$mode" = fuzz ]; then
    wanted+=("${fuzz[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
