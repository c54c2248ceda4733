#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick and silent
# when every one is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libxml2-dev
  dosfstools exfatprogs ntfs-3g qemu-utils
  libjpeg62-turbo-dev libpng-dev
  webp  # cwebp: makes the large pictures the WebP peer benchmark decodes (never linked)
  libgif-dev  # giflib: the GIF peer benchmark's peer, linked into that benchmark only
  libgtk-3-dev libcairo2-dev libpango1.0-dev libfontconfig-dev libfreetype-dev libharfbuzz-dev
  fonts-dejavu-core
  fonts-noto-color-emoji  # the emoji of the About box
  xvfb xauth
  libdbusmenu-gtk3-dev dbus dbus-bin  # the notification-area icon's menu on the session bus
  libxtst-dev  # the tree drag test moves the real pointer through the X test extension
  fusefat exfat-fuse  # FUSE drivers that mount FAT and exFAT volumes (ntfs-3g does NTFS)
  clang libclang-rt-dev  # make fuzz: clang with libFuzzer and the sanitizer runtimes
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
