# shellcheck shell=bash
# Shared by the scripts in this directory.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_packages=(g++ cmake ninja-build pkg-config python3 libapr1-dev libssl-dev zlib1g-dev
                libyajl-dev libhttp-parser-dev libc-ares-dev libgtest-dev libgmock-dev
                libbenchmark-dev)

say() { printf '==> %s\n' "$*" >&2; }

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# What the package tools say goes here; the scripts print one line for each step.
package_log=$root/build/packages.log

# The tests of these steps run them against fake package tools, with this directory in place of /.
system_root=${OV_PACKAGE_SYSTEM_ROOT:-}

is_root() { [[ $(id -u) == 0 ]]; }

as_root() {
  if is_root; then "$@"; else sudo "$@"; fi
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

# The packages that installing these would bring, their dependencies included, or else the named
# ones. An upgrade of a package that is already there (its line names the old version in brackets)
# is not among them: that package and its services are the machine's. Needs no root.
new_packages_awk='$1 == "Inst" && $3 !~ /^\[/ { print $2 }'
packages_to_come() {
  { apt-get -s install --no-install-recommends "$@" 2>/dev/null || true; } |
    awk "$new_packages_awk" | grep . || printf '%s\n' "$@"
}

# The test peers come with services (nginx-light starts a web server on port 80, at once and at
# every boot), but the tests start their own instances on free ports. So, while packages are
# installed, a policy of our own refuses every start, unless the machine already has a policy;
# and the services of every package that an installation brings are disabled, for systemd and for
# init scripts alike, and stopped unless our policy kept them from starting.
#
# What holds: before anything is installed, the packages to come are in the record below, which is
# removed only once the services of all of them are disabled. It is worked off at the end of an
# installation, also one cut short (termination, interrupt, a failed step) or outlived by its
# terminal, and by the next run of any script, should a cut have left no time for it (power loss,
# SIGKILL).
policy=$system_root/usr/sbin/policy-rc.d
policy_mark='# Written by this project for the length of an installation.'
package_record=$root/build/packages.to-disable

policy_is_ours() { [[ -e $policy ]] && grep -qxF "$policy_mark" "$policy"; }

systemd_runs() { [[ -d $system_root/run/systemd/system ]]; }

refuse_service_starts() {
  [[ ! -e $policy ]] || return 0
  local ours
  ours=$(mktemp)
  printf '#!/bin/sh\n%s\nexit 101\n' "$policy_mark" >"$ours"
  as_root install -m 755 "$ours" "$policy"
  rm -f "$ours"
}

allow_service_starts() {
  if policy_is_ours; then
    as_root rm -f "$policy"
  fi
}

# The units and init scripts that a package installed, one a line; templates (NAME@.service) are
# no services of their own.
services_of() {
  local units='^(/usr)?/lib/systemd/system/[^/@]+\.(service|socket|timer|path)$'
  dpkg-query -L "$1" 2>/dev/null | grep -E "$units|^/etc/init\.d/[^/]+\$" || true
}

disable_services_of() {
  local package=$1 file unit
  while read -r file; do
    unit=${file##*/}
    case $file in
      /etc/init.d/*)
        if ! policy_is_ours && ! systemd_runs; then
          logged_step "stopping $unit" as_root invoke-rc.d --quiet "$unit" stop
        fi
        logged_step "disabling $unit" as_root update-rc.d "$unit" disable
        ;;
      *)
        if systemd_runs; then
          policy_is_ours || logged_step "stopping $unit" as_root systemctl stop "$unit"
          logged_step "disabling $unit" as_root systemctl disable --quiet "$unit"
        elif command -v systemctl >/dev/null; then
          logged_step "disabling $unit" as_root systemctl --root=/ disable --quiet "$unit"
        else # the links that the package made, kept for a systemd that comes later
          logged_step "disabling $unit" as_root env DPKG_MAINTSCRIPT_PACKAGE="$package" \
            deb-systemd-helper disable "$unit"
        fi
        ;;
    esac
  done < <(services_of "$package")
}

# Disables the services of the recorded packages, and removes the record once all are.
work_off_record() {
  [[ -s $package_record ]] || return 0
  local package
  while read -r package; do
    disable_services_of "$package"
  done <"$package_record"
  rm -f "$package_record"
}

# Run however an installation ends. A hang-up has taken the terminal with it, so this writes
# nowhere but to the log, and lets no further signal cut it short.
finish_installation() {
  trap '' HUP INT TERM PIPE
  set +e
  (set -e; work_off_record) 2>/dev/null
  allow_service_starts 2>/dev/null
}

# Adds the packages named on standard input to the record.
record_packages() {
  mkdir -p "${package_record%/*}"
  touch "$package_record"
  sort -u -o "$package_record" "$package_record" -
}

# The one command that installs PACKAGES as root with their services neither started nor enabled,
# for a user who is not root: our policy unless the machine has one, and after the installation
# the disabling of the services of every package that it brought.
manual_install_command() {
  # shellcheck disable=SC2016 # what is quoted is the command's own
  local file=${policy#"$system_root"} new='$new' f='$f' unit='"${f##*/}"'
  printf '%s' "{ [ -e $file ] || { printf '#!/bin/sh\\n$policy_mark\\nexit 101\\n' >$file" \
    " && chmod 755 $file; }; }" \
    " && apt-get update && new=\$(apt-get -s install --no-install-recommends $*" \
    " | awk '$new_packages_awk') && apt-get install -y --no-install-recommends $*" \
    " && for f in \$(dpkg-query -L $new); do case $f in *@*) ;;" \
    " */systemd/system/*.service | */systemd/system/*.socket | */systemd/system/*.timer)" \
    " systemctl --root=/ disable --quiet $unit ;; /etc/init.d/*) update-rc.d $unit disable ;;" \
    " esac; done; if grep -qxF '$policy_mark' $file 2>/dev/null; then rm -f $file; fi"
}

# Installs those of the named Debian packages that are missing. Their services, and those of the
# packages that they bring along, are neither started nor enabled. A script names every package
# that it needs in one call, so that a user who must ask for them asks once.
install_packages() {
  command -v dpkg-query >/dev/null || die "this is not Debian; install the likes of: $*"
  local can_install=true
  if ! is_root && ! command -v sudo >/dev/null; then
    can_install=false
  fi
  if [[ -s $package_record ]]; then
    if [[ $can_install == true ]]; then
      say "Disabling the services of what an installation that was cut short brought"
      (trap finish_installation EXIT; work_off_record)
    else
      say "The services of $(tr '\n' ' ' <"$package_record")(installed by a run that was cut" \
        "short) may be enabled: run this script as root once to disable them"
    fi
  fi
  local package missing=()
  for package in "$@"; do
    if [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) != installed* ]]; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  if [[ $can_install == false ]]; then
    printf '%s: these Debian packages are missing: %s.\n%s\n\n%s\n\n' "${0##*/}" "${missing[*]}" \
      "Run this script as root, or have root install them, with their services neither started nor
enabled, in one command:" "$(manual_install_command "${missing[@]}")" >&2
    exit 1
  fi
  say "Installing ${missing[*]}; the package tools write to ${package_log#"$root"/}"
  (
    trap finish_installation EXIT
    # A hang-up takes the terminal, not the wish to install: rather than leave dpkg cut off in the
    # middle, the installation goes on (the package tools write only to the log) and ends as any.
    trap '' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    refuse_service_starts
    logged_step "updating the package lists" as_root apt-get update
    local before
    before=$(installed_packages)
    packages_to_come "${missing[@]}" | record_packages
    logged_step "installing them" as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"
    # Should the simulation have missed one.
    comm -13 <(sort <<<"$before") <(installed_packages | sort) | record_packages
  )
}

# The packages that building PRESET needs, one a line.
preset_packages() {
  printf '%s\n' "${build_packages[@]}"
  case $1 in
    fuzz) printf '%s\n' clang libclang-rt-14-dev ;;
    windows) printf '%s\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make perl ;;
  esac
}

# configure PRESET: makes build/PRESET unless it is there; the build keeps it up to date.
configure() {
  local packages
  mapfile -t packages < <(preset_packages "$1")
  install_packages "${packages[@]}"
  if [[ $1 == windows ]]; then
    OV_WINDOWS_PREFIX=$("$root/scripts/build-windows-deps")
    export OV_WINDOWS_PREFIX
  fi
  if [[ ! -f $root/build/$1/build.ninja ]]; then
    say "Configuring build/$1"
    cmake -S "$root" --preset "$1" --log-level=WARNING >/dev/null
  fi
}

# build PRESET [TARGET...]: one line, and what the compiler says when a step fails. On a terminal
# the tool's own status line shows the progress.
build() {
  local preset=$1
  shift
  configure "$preset"
  say "Building build/$preset"
  if [[ -t 2 ]]; then
    cmake --build "$root/build/$preset" --target "${@:-all}" >&2
    return
  fi
  local output=$root/build/$preset/build.log
  if ! cmake --build "$root/build/$preset" --target "${@:-all}" -- --quiet >"$output" 2>&1; then
    cat "$output" >&2
    die "building build/$preset failed; its output is in $output"
  fi
  # What remains is what the compiler or CMake warn of; not their status lines.
  grep -vE '^(ninja: no work to do\.|-- .*)$' "$output" >&2 || true
}
