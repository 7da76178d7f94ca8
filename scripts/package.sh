#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds the Debian packages from this checkout:
# a release build with install prefix /usr and Debian's hardening flags
# (dpkg-buildflags), in build/package, packed by `cpack -G DEB`.
#   scripts/package.sh
# Writes build/package/blobloader-cli_<version>_<arch>.deb (the command-line
# program, no Qt) and build/package/blobloader_<version>_<arch>.deb (the
# dialog), and prints their paths.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build/package
jobs=${BLOBLOADER_JOBS:-$(nproc)}

"$here/scripts/install-deps.sh"

# The manual pages' date: the last commit's, so that the same commit always
# gives the same pages.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]] && git -C "$here" rev-parse HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# Debian's compiler and linker flags, with every hardening feature
# (stack protector, fortified functions, full RELRO with immediate binding).
# lintian still notes hardening-no-fortify-functions (an information): glibc
# puts in the checked variants only where the compiler knows the size of the
# buffer, and none of the programs' memcpy/read calls has a size it can know.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DBLOBLOADER_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/blobloader_*.deb "$build"/blobloader-cli_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/blobloader-cli_*.deb "$build"/blobloader_*.deb
