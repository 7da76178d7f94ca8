#!/usr/bin/env bash
# Checks a Debian package made by scripts/package.sh:
#   scripts/check-package.sh [DEB]      (default: build/package/blobloader_*.deb)
# - the file name, the control fields and the exact file list (dpkg-deb);
# - lintian reports no error and no warning (what it is told to accept is in
#   packaging/lintian-overrides, with the reason);
# - the desktop entry passes desktop-file-validate;
# - unpacked into a scratch root (dpkg -x): both programs answer --version,
#   blobloader-cli imports a small tree (checked with sqlite3), both manual
#   pages render without a warning, and the bash completion completes.
# Exit status 0 when every check passes; the first failing check stops it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=${1:-$(ls "$here"/build/package/blobloader_*.deb)}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)

fail() { echo "check-package: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "file name and control fields"
[[ $(basename "$deb") == "blobloader_${version}_${arch}.deb" ]] ||
  fail "$(basename "$deb") is not named blobloader_${version}_${arch}.deb"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "Section is not utils"
[[ $(dpkg-deb -f "$deb" Priority) == optional ]] || fail "Priority is not optional"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsqlite3-0 libqt6widgets6 libboost-filesystem1.74.0; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done

step "file list"
expected="./usr/bin/blobloader
./usr/bin/blobloader-cli
./usr/share/applications/blobloader.desktop
./usr/share/bash-completion/completions/blobloader-cli
./usr/share/doc/blobloader/changelog.gz
./usr/share/doc/blobloader/copyright
./usr/share/icons/hicolor/16x16/apps/blobloader.png
./usr/share/icons/hicolor/24x24/apps/blobloader.png
./usr/share/icons/hicolor/256x256/apps/blobloader.png
./usr/share/icons/hicolor/32x32/apps/blobloader.png
./usr/share/icons/hicolor/48x48/apps/blobloader.png
./usr/share/icons/hicolor/scalable/apps/blobloader.svg
./usr/share/lintian/overrides/blobloader
./usr/share/man/man1/blobloader-cli.1.gz
./usr/share/man/man1/blobloader.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") || true
  fail "the file list differs (< expected, > in the package)"
fi

step "lintian"
lintian --display-info --show-overrides --fail-on error,warning "$deb" ||
  fail "lintian reports errors or warnings"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

step "desktop entry"
desktop-file-validate "$root/usr/share/applications/blobloader.desktop"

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

step "import with the installed blobloader-cli"
tree=$work/tree
mkdir -p "$tree/a/b"
printf 'hello\n' >"$tree/top.txt"
: >"$tree/a/empty"
head -c 70000 /dev/urandom >"$tree/a/b/random.bin"
# EDIT HERE if the import's command line changes (e.g. an "import" subcommand).
"$root/usr/bin/blobloader-cli" --quiet "$tree" "$work/tree.sqlite3" ||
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
for text in "NAME" "SYNOPSIS" "OPTIONS" "LOG MESSAGES" "EXAMPLES" "FILES" \
            "--quiet" "Import process cancelled by user" "Error -4"; do
  [[ $cli_text == *"$text"* ]] || fail "blobloader-cli(1) does not say \"$text\""
done
[[ $cli_text =~ EXIT\ STATUS|Exit\ status ]] || fail "blobloader-cli(1) has no exit status"
[[ $cli_text == *"130"* ]] || fail "blobloader-cli(1) does not list the exit status 130"

step "bash completion"
bash "$here/cli/completion/completion_test.sh" \
  "$root/usr/share/bash-completion/completions/blobloader-cli"

echo "=== package: $(basename "$deb") passed"
