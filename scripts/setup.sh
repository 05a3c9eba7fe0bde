#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, test and run Kivora.
# Idempotent; run as root (or through sudo). Downloads only through apt and npm.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3 clang clang-16 libclang-rt-16-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libgcrypt20-dev zlib1g-dev libdeflate-dev libpcre2-dev libicu-dev libfreetype-dev
  libjpeg62-turbo-dev libtbb-dev libcurl4-openssl-dev libsecret-1-dev gnome-keyring dbus dbus-x11
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libfmt-dev nlohmann-json3-dev
  qpdf poppler-utils time mupdf-tools python3-fitz xvfb xauth xdotool chromium bubblewrap xdg-dbus-proxy
  fonttools fontforge t1utils libreoffice-writer-nogui texlive-latex-base fonts-dejavu-core
  python3-fonttools fonts-dancingscript fonts-liberation2 tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js: the machine's own (its npm bundled) serves when present; otherwise Debian's.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' nodejs 2>/dev/null | grep -q 'install ok installed'; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages (only once a front end exists).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/frontend/package-lock.json" ]; then
  if [ -L "$root/frontend/node_modules" ]; then
    # A linked folder belongs to another checkout: npm ci would empty it through the link.
    echo "frontend/node_modules is a link to another checkout's packages; left as it is" >&2
  elif [ ! -d "$root/frontend/node_modules" ] || [ "$root/frontend/package-lock.json" -nt "$root/frontend/node_modules/.package-lock.json" ]; then
    (cd "$root/frontend" && npm ci --no-audit --no-fund)
  fi
fi
