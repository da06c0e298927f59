#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing
# when all of them are there already. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev
  qt6-base-dev libgl-dev
  xvfb xauth strace
  acl attr util-linux
)
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

# One dpkg-query for all of them: what it reports installed is there, every
# other package is missing (one it does not know at all is left out of its
# output, and makes it fail).
installed=" $({ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null ||
  true; } | awk '$1 == "ii" { print $2 }' | tr '\n' ' ')"
missing=()
for p in "${packages[@]}"; do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
