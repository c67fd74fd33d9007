#!/usr/bin/env bash
# The release script on the built tree: both packages verify with `minisign -V`, the .deb passes
# lintian without errors and holds the install layout, its desktop entry and AppStream data
# validate, the .tar.gz holds an install directory, and the manifest names both.
#   release_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1" build="$2"
tmp="$(mktemp -d /tmp/hvnrel.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" TMUX_TMPDIR="$tmp"
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

minisign -G -W -p "$tmp/k.pub" -s "$tmp/k.sec" >/dev/null
"$src/scripts/release" --key "$tmp/k.sec" --base-url "http://127.0.0.1:9/rel/" --notes '첫 "릴리스"' \
  --out "$tmp/out" --build-dir "$build" --skip-build >/dev/null

cd "$tmp/out"
deb="$(ls *.deb)"
tarball="$(ls *.tar.gz)"
for f in "$deb" "$tarball"; do
  minisign -V -q -p "$tmp/k.pub" -m "$f" || fail "minisign -V refuses $f"
done
# The public key recreated from the secret key is the same key.
minisign -G -W -f -p "$tmp/other.pub" -s "$tmp/other.sec" >/dev/null
if minisign -V -q -p "$tmp/other.pub" -m "$deb" 2>/dev/null; then fail "another key verifies $deb"; fi

lint="$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)"
if grep -q '^E:' <<<"$lint"; then fail "lintian errors: $lint"; fi

dpkg-deb -x "$deb" "$tmp/x"
for p in usr/bin/halvane usr/lib/halvane/daemon/h264pipe usr/lib/halvane/daemon/tmux/tmux.conf \
         usr/share/icons/hicolor/128x128/apps/com.orbelle.halvane.pc.png; do
  [ -e "$tmp/x/$p" ] || fail "the .deb lacks $p"
done
[ "$(cat "$tmp/x/usr/lib/halvane/package-kind")" = deb ] || fail "the .deb's package kind is not deb"
desktop-file-validate "$tmp/x/usr/share/applications/com.orbelle.halvane.pc.desktop" || fail "desktop file"
grep -q '^Exec=/usr/bin/halvane %u$' "$tmp/x/usr/share/applications/com.orbelle.halvane.pc.desktop" || fail "Exec"
appstreamcli validate --no-net "$tmp/x/usr/share/metainfo/com.orbelle.halvane.pc.metainfo.xml" >/dev/null ||
  fail "appstream metadata"

mkdir "$tmp/R"
tar -C "$tmp/R" -xzf "$tarball"
[ -x "$tmp/R/bin/halvane" ] || fail "the .tar.gz lacks bin/halvane"
[ "$(cat "$tmp/R/lib/halvane/package-kind")" = tar ] || fail "the .tar.gz's package kind is not tar"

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
