#!/usr/bin/env bash
# Installs every build, test and benchmark dependency from Debian's packages.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed at most once per run (and only when something is missing).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  libcli11-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizers and fuzzing
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  # Windows cross build, tested under Wine
  g++-mingw-w64-x86-64-posix wine wine64
  # real files and images for the tests
  python3 imagemagick ghostscript ffmpeg p7zip-full
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk gdisk sleuthkit
  # peers for the comparisons and benchmarks
  foremost scalpel testdisk time bc
  # the Unicode table test compares with ICU when it is there
  libicu72
  # desktop mode: window, web view, secrets, archives, outside programs, the page's font
  libgtk-3-dev libwebkit2gtk-4.1-dev libsodium-dev nettle-dev zlib1g-dev fonts-inter-variable
  curl xdg-utils rclone unzip
  # the web view plays previewed videos through GStreamer: H.264 needs libav's decoder
  gstreamer1.0-libav
  # keeps text copied in the window on the clipboard after exit where no clipboard manager runs
  xclip
  # desktop tests: a headless X server, window tools, the web view's driver, loopback services
  xvfb xauth xdotool x11-utils dbus-x11 at-spi2-core webkit2gtk-driver python3-selenium
  python3-aiosmtpd stunnel4 nodejs openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "install-deps: all dependencies present"
