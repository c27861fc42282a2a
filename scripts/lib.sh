# shellcheck shell=bash
# Shared by the scripts in this directory.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_packages=(g++ cmake ninja-build pkg-config python3 libapr1-dev libssl-dev zlib1g-dev
                libyajl-dev libhttp-parser-dev libgtest-dev libgmock-dev libbenchmark-dev)

say() { printf '==> %s\n' "$*" >&2; }

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# Installs those of the named Debian packages that are missing.
install_packages() {
  command -v dpkg-query >/dev/null || die "this is not Debian; install the likes of: $*"
  local package missing=()
  for package in "$@"; do
    if [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) != installed* ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  say "Installing ${missing[*]}"
  as_root apt-get update -qq >&2
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# configure PRESET: makes build/PRESET unless it is there; the build keeps it up to date.
configure() {
  install_packages "${build_packages[@]}"
  case $1 in
    fuzz) install_packages clang libclang-rt-14-dev ;;
    windows)
      install_packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make perl
      OV_WINDOWS_PREFIX=$("$root/scripts/build-windows-deps")
      export OV_WINDOWS_PREFIX
      ;;
  esac
  if [[ ! -f $root/build/$1/build.ninja ]]; then
    say "Configuring build/$1"
    cmake -S "$root" --preset "$1" --log-level=WARNING >/dev/null
  fi
}

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  configure "$preset"
  say "Building build/$preset"
  cmake --build "$root/build/$preset" --target "${@:-all}" >&2
}
