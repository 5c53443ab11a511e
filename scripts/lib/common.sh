# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

required_packages=(
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev libqt5charts5-dev libqt5serialport5-dev libcurl4-openssl-dev
  ca-certificates
  # test peers and tools
  libmodbus-dev openssl python3 xvfb xauth x11-utils
  # a real RFC 2217 server for the remote serial port's tests
  ser2net
  # the terminal library: the Terminal page's emulation (what vim and neovim
  # embed), and what the text log's escape sequences are held against
  libvterm-dev
  # the X/Y/ZMODEM engine the program runs, and the tests' device end
  lrzsz
  # the tests' fonts (tests/fonts/fonts.conf.in names these alone): the logs'
  # own, and a fallback font that draws wide letters taller than it, as
  # desktops have, so the logs' tall lines are tested
  fonts-dejavu-core fonts-droid-fallback
  # the Windows link facilities: cross-built, then tested under Wine
  g++-mingw-w64-x86-64-posix wine64
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # packaging checks
  desktop-file-utils appstream dpkg-dev file
)

install_missing_packages() {
  local missing=()
  local package
  for package in "${required_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build_tree DIR [extra cmake arguments...]
build_tree() {
  local dir=$1
  shift
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$project_root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir"
}
