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

# What the package tools say goes here; the scripts print one line for each step.
package_log=$root/build/packages.log

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# logged_step WHAT COMMAND...: runs a step of the package tools with its output in the log, and
# dies with the log's path if it fails.
logged_step() {
  local what=$1
  shift
  mkdir -p "${package_log%/*}"
  printf '\n$ %s\n' "$*" >>"$package_log"
  "$@" >>"$package_log" 2>&1 </dev/null ||
    die "$what failed; the package tools' output is in $package_log"
}

installed_packages() {
  dpkg-query -W -f '${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" { print $2 }'
}

# The test peers come with services (nginx-light starts a web server on port 80, at once and at
# every boot), but the tests start their own instances on free ports. While packages are
# installed, a policy of our own refuses every start, unless the machine already has a policy;
# afterwards the services of the packages that were new are disabled, for systemd and for init
# scripts alike, and stopped where a policy that was there let them start.
policy=/usr/sbin/policy-rc.d
policy_mark='# Written by this project for the length of an installation.'

policy_is_ours=false

refuse_service_starts() {
  policy_is_ours=false
  [[ ! -e $policy ]] || return 0
  policy_is_ours=true
  local ours
  ours=$(mktemp)
  printf '#!/bin/sh\n%s\nexit 101\n' "$policy_mark" >"$ours"
  as_root install -m 755 "$ours" "$policy"
  rm -f "$ours"
}

allow_service_starts() {
  if [[ -e $policy ]] && grep -qxF "$policy_mark" "$policy"; then
    as_root rm -f "$policy"
  fi
}

disable_services() {
  local package file unit
  for package in "$@"; do
    while read -r file; do
      case $file in
        /lib/systemd/system/* | /usr/lib/systemd/system/*)
          unit=${file##*/}
          [[ $unit == *@.* ]] && continue
          if [[ $policy_is_ours == false && -d /run/systemd/system ]]; then
            logged_step "stopping $unit" as_root systemctl stop "$unit"
          fi
          if [[ -d /run/systemd/system ]]; then
            logged_step "disabling $unit" as_root systemctl disable --quiet "$unit"
          elif command -v systemctl >/dev/null; then
            logged_step "disabling $unit" as_root systemctl --root=/ disable --quiet "$unit"
          else # the links that the package made, kept for a systemd that comes later
            logged_step "disabling $unit" as_root env DPKG_MAINTSCRIPT_PACKAGE="$package" \
              deb-systemd-helper disable "$unit"
          fi
          ;;
        /etc/init.d/*)
          if [[ $policy_is_ours == false && ! -d /run/systemd/system ]]; then
            logged_step "stopping ${file##*/}" as_root invoke-rc.d --quiet "${file##*/}" stop
          fi
          logged_step "disabling ${file##*/}" as_root update-rc.d "${file##*/}" disable
          ;;
      esac
    done < <(dpkg-query -L "$package" 2>/dev/null |
      grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer|path)$|^/etc/init\.d/[^/]+$')
  done
}

# Installs those of the named Debian packages that are missing. Their services, and those of the
# packages that they bring along, are neither started nor enabled.
install_packages() {
  command -v dpkg-query >/dev/null || die "this is not Debian; install the likes of: $*"
  local package missing=()
  for package in "$@"; do
    if [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) != installed* ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  if ((EUID != 0)) && ! command -v sudo >/dev/null; then
    die "these Debian packages are missing: ${missing[*]}. Install them as root" \
      "(apt-get install ${missing[*]}), or run this script as root."
  fi
  say "Installing ${missing[*]}; the package tools write to ${package_log#"$root"/}"
  local before new earlier_trap
  before=$(installed_packages)
  earlier_trap=$(trap -p EXIT)
  refuse_service_starts
  trap allow_service_starts EXIT
  logged_step "updating the package lists" as_root apt-get update
  logged_step "installing them" as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
  mapfile -t new < <(comm -13 <(sort <<<"$before") <(installed_packages | sort))
  disable_services "${new[@]}"
  allow_service_starts
  eval "${earlier_trap:-trap - EXIT}"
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
