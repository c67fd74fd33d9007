#!/usr/bin/env bash
# The release script on the built tree: both packages verify with `minisign -V` and name their
# version in the trusted comment; the .deb passes lintian without errors or absolute links,
# holds the install layout and the root helper, depends on what the app runs, has hardened
# programs, and its desktop entry and AppStream data validate; the .tar.gz holds an install
# folder of its own with the list of its entries, the kind "tar" and no desktop entry or other
# trace of the release machine's temporary folder; the manifest names both. A plain
# `cmake --install` names no package kind.
#   release_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1" build="$2"
tmp="$(mktemp -d /tmp/hvnrel.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" TMUX_TMPDIR="$tmp"
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.sec" >/dev/null
mkdir -p "$tmp/rtmp"
TMPDIR="$tmp/rtmp" "$src/scripts/release" --key "$tmp/k.sec" --base-url "http://127.0.0.1:9/rel/" \
  --notes '첫 "릴리스"' --out "$tmp/out" --build-dir "$build" --skip-build >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

cd "$tmp/out"
deb="$(ls *.deb)"
tarball="$(ls *.tar.gz)"
for f in "$deb" "$tarball"; do
  minisign -V -q -p "$tmp/k.pub" -m "$f" || fail "minisign -V refuses $f"
  [ "$(sed -n 's/^trusted comment: //p' "$f.minisig")" = "halvane $version $f" ] || fail "$f's trusted comment"
done
# The public key recreated from the secret key is the same key.
minisign -G -W -f -p "$tmp/other.pub" -s "$tmp/other.sec" >/dev/null
if minisign -V -q -p "$tmp/other.pub" -m "$deb" 2>/dev/null; then fail "another key verifies $deb"; fi

lint="$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
if grep -q '^E:' <<<"$lint"; then fail "lintian errors: $lint"; fi
if grep -q 'symlink-should-be-relative' <<<"$lint"; then fail "absolute links: $lint"; fi

field() { dpkg-deb -f "$deb" "$1"; }
for dep in tmux nodejs pkexec xdg-utils; do
  tr ',' '\n' <<<"$(field Depends)" | grep -qx " *$dep\( (.*)\)\?" || fail "the .deb does not depend on $dep: $(field Depends)"
done
for rec in git fonts-noto-cjk; do
  tr ',' '\n' <<<"$(field Recommends)" | grep -qx " *$rec" || fail "the .deb does not recommend $rec: $(field Recommends)"
done

dpkg-deb -x "$deb" "$tmp/x"
for p in usr/bin/halvane usr/lib/halvane/daemon/h264pipe usr/lib/halvane/daemon/tmux/tmux.conf \
         usr/lib/halvane/deb-install usr/share/icons/hicolor/128x128/apps/com.orbelle.halvane.pc.png; do
  [ -e "$tmp/x/$p" ] || fail "the .deb lacks $p"
done
while read -r link; do
  target="$(readlink "$tmp/x/$link")"
  case "$target" in /*) fail "$link links to the absolute $target" ;; esac
  [ -e "$(realpath -m "$(dirname "/$link")/$target")" ] || fail "$link links to $target, which is missing"
done < <(cd "$tmp/x" && find usr -type l)

# Debian's hardening flags in every program of the package.
for p in usr/bin/halvane usr/lib/halvane/daemon/h264pipe usr/lib/halvane/deb-install; do
  f="$tmp/x/$p"
  if command -v hardening-check >/dev/null; then
    hardening-check --quiet "$f" || fail "$p lacks hardening: $(hardening-check "$f")"
    continue
  fi
  readelf -hW "$f" | grep -q 'Type: *DYN' || fail "$p is not position-independent"
  readelf -dW "$f" | grep -q 'FLAGS_1.*PIE' || fail "$p is not a PIE"
  readelf -lW "$f" | grep -q 'GNU_RELRO' || fail "$p has no read-only relocations"
  readelf -dW "$f" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$p is not bound immediately"
  syms="$(readelf --dyn-syms -W "$f")"
  grep -q '__stack_chk_fail' <<<"$syms" || fail "$p has no stack protection"
  grep -Eq '__[a-z0-9_]+_chk@' <<<"$syms" || fail "$p has no fortified functions"
done
[ "$(cat "$tmp/x/usr/lib/halvane/package-kind")" = deb ] || fail "the .deb's package kind is not deb"
desktop-file-validate "$tmp/x/usr/share/applications/com.orbelle.halvane.pc.desktop" || fail "desktop file"
grep -q '^Exec=/usr/bin/halvane %u$' "$tmp/x/usr/share/applications/com.orbelle.halvane.pc.desktop" || fail "Exec"
appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/com.orbelle.halvane.pc.metainfo.xml" >/dev/null ||
  fail "appstream metadata"

# The .tar.gz unpacks into a folder of its own.
[ "$(tar -tzf "$tarball" | cut -d/ -f1 | sort -u)" = "halvane-$version" ] || fail "the .tar.gz has not one folder"
mkdir "$tmp/R"
tar -C "$tmp/R" -xzf "$tarball"
R="$tmp/R/halvane-$version"
[ -x "$R/bin/halvane" ] || fail "the .tar.gz lacks bin/halvane"
[ "$(cat "$R/lib/halvane/package-kind")" = tar ] || fail "the .tar.gz's package kind is not tar"
diff <(sort "$R/lib/halvane/package-files") <(cd "$R" && find . -mindepth 1 | sed 's|^\./||' | sort) ||
  fail "the .tar.gz's list of entries is not its entries"
[ ! -e "$R/share/applications" ] || fail "the .tar.gz ships a desktop entry"
if grep -rlF "$tmp/rtmp" "$R" >/dev/null; then fail "the .tar.gz names the release's temporary folder"; fi

# The list names only what the install put there, never what its folder held before.
mkdir -p "$tmp/shared/share/keyrings"
echo mine >"$tmp/shared/share/keyrings/login.keyring"
HVN_PACKAGE_KIND=tar cmake --install "$build" --prefix "$tmp/shared" >/dev/null
grep -q '^share/icons$' "$tmp/shared/lib/halvane/package-files" || fail "the list lacks the icons folder"
if grep -q 'keyrings' "$tmp/shared/lib/halvane/package-files"; then fail "the list names a foreign entry"; fi

# A plain install names no kind, so it never replaces the folder it was installed into.
cmake --install "$build" --prefix "$tmp/plain" >/dev/null
[ ! -e "$tmp/plain/lib/halvane/package-kind" ] || fail "a plain install names a package kind"
[ ! -e "$tmp/plain/lib/halvane/package-files" ] || fail "a plain install lists its entries"
grep -qx "Exec=$tmp/plain/bin/halvane %u" "$tmp/plain/share/applications/com.orbelle.halvane.pc.desktop" ||
  fail "a plain install's desktop entry"

node - "$tmp/out" "$deb" "$tarball" <<'JS' || fail "manifest"
const fs = require('fs');
const assert = require('assert');
const [dir, deb, tarball] = process.argv.slice(2);
const m = JSON.parse(fs.readFileSync(`${dir}/manifest.json`, 'utf8'));
assert.match(m.version, /^\d+\.\d+\.\d+/);
assert.equal(m.notes, '첫 "릴리스"');
assert.match(m.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
const arch = Object.keys(m.platforms).find((k) => k.endsWith('-deb')).split('-')[1];
const check = (key, file) => {
  assert.equal(m.platforms[key].url, `http://127.0.0.1:9/rel/${file}`);
  assert.equal(Buffer.from(m.platforms[key].signature, 'base64').toString(),
               fs.readFileSync(`${dir}/${file}.minisig`, 'utf8'));
};
check(`linux-${arch}-deb`, deb);
check(`linux-${arch}-tar`, tarball);
check(`linux-${arch}`, tarball);
JS
echo ok
