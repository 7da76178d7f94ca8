#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every package that building, running and testing Blobloader needs on
# Debian 12. Does nothing (and needs no network) when all of them are present.
#   scripts/install-deps.sh            build, CLI, GUI and unit-test packages, and what
#                                      scripts/package.sh needs (scdoc, bash-completion,
#                                      dpkg-dev's dpkg-shlibdeps and dpkg-buildflags, file),
#                                      libfuse 3 and fuse3's fusermount3 for the mount
#   scripts/install-deps.sh --ci       also what the CI extras use (Xvfb, xdotool, hyperfine,
#                                      GNU time and python3 for the benchmark, cppcheck,
#                                      clang-tidy, util-linux's setpriv,
#                                      git for the static checks' list of sources; lintian,
#                                      desktop-file-utils, man-db, appstream's appstreamcli
#                                      and zsh for the package checks; clang-14 and its
#                                      compiler-rt with libFuzzer for the fuzz preset)
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libboost-dev libboost-filesystem-dev libboost-thread-dev
  libboost-system-dev libboost-program-options-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev
  googletest libgtest-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  scdoc bash-completion dpkg-dev file
  libfuse3-dev fuse3
)
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(xvfb xauth xdotool hyperfine time python3 cppcheck clang-tidy util-linux tar procps git
            lintian desktop-file-utils man-db appstream zsh clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
