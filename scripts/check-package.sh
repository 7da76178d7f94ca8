#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the two Debian packages made by scripts/package.sh:
#   scripts/check-package.sh [CLI_DEB DIALOG_DEB]
#   (default: build/package/blobloader-cli_*.deb and build/package/blobloader_*.deb)
# - the file names, the control fields and the exact file list of each
#   (dpkg-deb); blobloader-cli depends on no Qt library, not even through
#   the dependencies of its dependencies (apt-cache), blobloader needs
#   nothing of blobloader-cli;
# - lintian reports no error and no warning on either (what it is told to
#   accept is in packaging/<package>.lintian-overrides, with the reason);
# - the desktop entry passes desktop-file-validate, the AppStream metainfo
#   appstreamcli validate --pedantic;
# - unpacked into a scratch root (dpkg -x): both programs answer --version,
#   blobloader-cli imports a small tree (checked with sqlite3), both manual
#   pages render without a warning and describe every option of their
#   program's help, command by command (docs/man/check-options.sh), and the
#   bash and zsh completions complete their table of command lines.
# Exit status 0 when every check passes; the first failing check stops it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli_deb=${1:-$(ls "$here"/build/package/blobloader-cli_*.deb)}
dialog_deb=${2:-$(ls "$here"/build/package/blobloader_*.deb)}
version=$(dpkg-deb -f "$cli_deb" Version)
arch=$(dpkg --print-architecture)

fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# The package names in a Depends field, one a line (versions and
# alternatives' bars dropped).
depends_names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*//; s/^ *//; s/ *$//' | sed '/^$/d'; }

# What installing packages $@ pulls in: their dependencies, and theirs, as
# the package lists of this machine's apt say (no network).
dependency_closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -v '^ ' | sed 's/^<\(.*\)>$/\1/' |
    LC_ALL=C sort -u
}

step "file names and control fields"
[[ $(dpkg-deb -f "$dialog_deb" Version) == "$version" ]] ||
  fail "the two packages have different versions"
for pair in "blobloader-cli:$cli_deb" "blobloader:$dialog_deb"; do
  package=${pair%%:*}
  deb=${pair#*:}
  [[ $(basename "$deb") == "${package}_${version}_${arch}.deb" ]] ||
    fail "$(basename "$deb") is not named ${package}_${version}_${arch}.deb"
  [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "$deb is not the package $package"
  [[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "$package: Section is not utils"
  [[ $(dpkg-deb -f "$deb" Priority) == optional ]] || fail "$package: Priority is not optional"
  [[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "$package: no Maintainer"
done
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
dialog_depends=$(dpkg-deb -f "$dialog_deb" Depends)
for library in libc6 libsqlite3-0 libboost-filesystem1.74.0 libboost-program-options1.74.0; do
  [[ $cli_depends == *"$library "* ]] || fail "blobloader-cli: Depends lacks $library: $cli_depends"
done
for library in libc6 libsqlite3-0 libqt6widgets6 libboost-filesystem1.74.0; do
  [[ $dialog_depends == *"$library "* ]] || fail "blobloader: Depends lacks $library: $dialog_depends"
done
[[ $dialog_depends != *blobloader-cli* ]] || fail "blobloader depends on blobloader-cli"

step "blobloader-cli pulls in no Qt"
mapfile -t cli_names < <(depends_names "$cli_depends")
mapfile -t dialog_names < <(depends_names "$dialog_depends")
cli_closure=$(dependency_closure "${cli_names[@]}")
dialog_closure=$(dependency_closure "${dialog_names[@]}")
# The same look-up must see Qt where it is, or it proves nothing.
grep -qx 'libqt6widgets6' <<<"$dialog_closure" ||
  fail "apt-cache does not resolve the dialog's dependencies (is the package list there?)"
if grep -i 'qt' <<<"$cli_closure"; then
  fail "blobloader-cli pulls in the packages above (Depends: $cli_depends)"
fi

step "file lists"
expected_cli="./usr/bin/blobloader-cli
./usr/share/bash-completion/completions/blobloader-cli
./usr/share/doc/blobloader-cli/README.md
./usr/share/doc/blobloader-cli/changelog.gz
./usr/share/doc/blobloader-cli/copyright
./usr/share/doc/blobloader-cli/format.md
./usr/share/lintian/overrides/blobloader-cli
./usr/share/man/man1/blobloader-cli.1.gz
./usr/share/zsh/vendor-completions/_blobloader-cli"
expected_dialog="./usr/bin/blobloader
./usr/share/applications/blobloader.desktop
./usr/share/doc/blobloader/changelog.gz
./usr/share/doc/blobloader/copyright
./usr/share/icons/hicolor/16x16/apps/blobloader.png
./usr/share/icons/hicolor/24x24/apps/blobloader.png
./usr/share/icons/hicolor/256x256/apps/blobloader.png
./usr/share/icons/hicolor/32x32/apps/blobloader.png
./usr/share/icons/hicolor/48x48/apps/blobloader.png
./usr/share/icons/hicolor/scalable/apps/blobloader.svg
./usr/share/lintian/overrides/blobloader
./usr/share/man/man1/blobloader.1.gz
./usr/share/metainfo/org.example.blobloader.metainfo.xml"
for pair in "blobloader-cli:$cli_deb:$expected_cli" "blobloader:$dialog_deb:$expected_dialog"; do
  package=${pair%%:*}
  rest=${pair#*:}
  deb=${rest%%:*}
  expected=${rest#*:}
  actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
  if [[ $actual != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$actual") || true
    fail "the file list of $package differs (< expected, > in the package)"
  fi
done

step "lintian"
lintian --display-info --show-overrides --fail-on error,warning "$cli_deb" "$dialog_deb" ||
  fail "lintian reports errors or warnings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$cli_deb" "$root"
dpkg -x "$dialog_deb" "$root"

step "desktop entry and AppStream metainfo"
desktop-file-validate "$root/usr/share/applications/blobloader.desktop"
# --no-net: the URLs are not fetched (the check runs without a network).
appstreamcli validate --pedantic --no-net --no-color \
  "$root/usr/share/metainfo/org.example.blobloader.metainfo.xml" ||
  fail "the AppStream metainfo does not validate"

step "installed programs"
[[ $("$root/usr/bin/blobloader-cli" --version) == "blobloader-cli $version" ]] ||
  fail "blobloader-cli --version does not print $version"
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/blobloader" --version) == "blobloader $version" ]] ||
  fail "blobloader --version does not print $version"
for program in blobloader blobloader-cli; do
  if ldd "$root/usr/bin/$program" | grep -q "not found"; then
    ldd "$root/usr/bin/$program"
    fail "$program needs a library that is not installed"
  fi
done
if ldd "$root/usr/bin/blobloader-cli" | grep -i qt; then
  fail "blobloader-cli links the Qt libraries above"
fi

step "import with the installed blobloader-cli"
tree=$work/tree
mkdir -p "$tree/a/b"
printf 'hello\n' >"$tree/top.txt"
: >"$tree/a/empty"
head -c 70000 /dev/urandom >"$tree/a/b/random.bin"
"$root/usr/bin/blobloader-cli" import --quiet "$tree" "$work/tree.sqlite3" ||
  fail "the import exited with status $?"
summary=$(sqlite3 "$work/tree.sqlite3" \
  "SELECT count(*), sum(length(ResourceData)), sum(typeof(ResourceData) = 'blob') FROM Resources;")
[[ $summary == "3|70006|3" ]] || fail "rows|bytes|blobs is $summary, expected 3|70006|3"
stored=$(sqlite3 "$work/tree.sqlite3" \
  "SELECT ResourceSize, hex(ResourceData) FROM Resources WHERE ResourceName LIKE '%random.bin';")
[[ $stored == "70000 bytes|$(od -An -v -tx1 "$tree/a/b/random.bin" | tr -d ' \n' | tr a-f A-F)" ]] ||
  fail "random.bin is not stored byte for byte"

step "manual pages"
for page in blobloader-cli blobloader; do
  MANWIDTH=80 man --warnings -l -Tutf8 "$root/usr/share/man/man1/$page.1.gz" \
    >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page.1.gz failed"
  [[ -s $work/$page.txt ]] || fail "$page(1) renders empty"
  if [[ -s $work/$page.err ]]; then
    cat "$work/$page.err"
    fail "$page(1) renders with warnings"
  fi
done
# The rendered text without the overstrike that makes bold and underline.
cli_text=$(sed 's/.\x08//g' "$work/blobloader-cli.txt")
for text in "NAME" "SYNOPSIS" "OPTIONS" "COMMANDS" "LOG MESSAGES" "EXIT STATUS" "FILES" \
            "EXAMPLES" "SEE ALSO" "--strip-components" "--checksum" "ResourceData BLOB" \
            "Import process cancelled by user" "Error -4" "130" \
            "the log's output was closed; the run went on"; do
  [[ $cli_text == *"$text"* ]] || fail "blobloader-cli(1) does not say \"$text\""
done

step "manual pages against --help"
"$here/docs/man/check-options.sh" "$root/usr/bin/blobloader-cli" \
  "$root/usr/share/man/man1/blobloader-cli.1.gz"
"$here/docs/man/check-options.sh" "$root/usr/bin/blobloader" \
  "$root/usr/share/man/man1/blobloader.1.gz"

step "bash and zsh completion"
bash "$here/cli/completion/completion_test.sh" \
  "$root/usr/share/bash-completion/completions/blobloader-cli" "$root/usr/bin/blobloader-cli"
bash "$here/cli/completion/completion_zsh_test.sh" \
  "$root/usr/share/zsh/vendor-completions/_blobloader-cli" "$root/usr/bin/blobloader-cli"

echo "=== packages: $(basename "$cli_deb") and $(basename "$dialog_deb") passed"
