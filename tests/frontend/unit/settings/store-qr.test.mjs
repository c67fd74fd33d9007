// The store QR images made at build time: decoded back from their PNG, each must read as its own
// store link, at error-correction level M, with a 2-module margin and 16 pixels per module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { storeQrSource } from '../../../../tools/gen_store_qr.mjs';

const ROOT = path.resolve(new URL('../../../..', import.meta.url).pathname);
const MODULES = path.join(ROOT, 'vendor/node_modules');
const GENERATED = process.env.HVN_GENERATED_ASSETS || path.join(ROOT, 'build/src/frontend/generated');
const vendorRequire = createRequire(path.join(MODULES, 'noop.js'));
const { PNG } = vendorRequire('pngjs');
const jsQR = vendorRequire('jsqr');

const MODULE_PX = 16;
const MARGIN = 2;

// The 15-bit format word of an error-correction level (L 01, M 00, Q 11, H 10) and mask pattern:
// BCH(15,5) over the generator 0x537, masked with 0x5412.
function formatWord(levelBits, mask) {
  const data = (levelBits << 3) | mask;
  let rem = data << 10;
  for (let i = 14; i >= 10; i--) if (rem & (1 << i)) rem ^= 0x537 << (i - 10);
  return ((data << 10) | rem) ^ 0x5412;
}

function decodePng(dataUri) {
  const m = /^data:image\/png;base64,([A-Za-z0-9+/=]+)$/.exec(dataUri);
  assert.ok(m, 'a PNG data URI');
  const png = PNG.sync.read(Buffer.from(m[1], 'base64'));
  const dark = (x, y) => png.data[(y * png.width + x) * 4] < 128;
  return { png, dark };
}

// Checks one image against its link and answers what it found.
function checkImage(dataUri, link) {
  const { png, dark } = decodePng(dataUri);
  assert.equal(png.width, png.height, 'a square image');
  assert.equal(png.width % MODULE_PX, 0, 'whole modules of 16 pixels');
  const read = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
  assert.ok(read, 'the image decodes as a QR code');
  assert.equal(read.data, link, 'it encodes the store link');
  const size = 4 * read.version + 17;
  assert.equal(png.width, (size + 2 * MARGIN) * MODULE_PX, `version ${read.version} with a 2-module margin`);
  // The margin is light all round; the finder pattern's dark corner starts right after it.
  const edge = MARGIN * MODULE_PX;
  for (let i = 0; i < png.width; i++) {
    for (const [x, y] of [[i, 0], [i, edge - 1], [0, i], [edge - 1, i], [i, png.width - edge], [png.width - edge, i]]) {
      assert.equal(dark(x, y), false, `margin pixel ${x},${y} is light`);
    }
  }
  assert.equal(dark(edge, edge), true, 'the finder pattern starts after the margin');
  assert.equal(dark(edge - 1, edge - 1), false);
  // The format word beside the top-left finder (column 8, rows 0-5, 7, 8) names the level.
  const mod = (r, c) => dark((c + MARGIN) * MODULE_PX + MODULE_PX / 2, (r + MARGIN) * MODULE_PX + MODULE_PX / 2);
  let word = 0;
  for (let i = 0; i < 15; i++) {
    const row = i < 6 ? i : i < 8 ? i + 1 : size - 15 + i;
    if (mod(row, 8)) word |= 1 << i;
  }
  const levels = { L: 1, M: 0, Q: 3, H: 2 };
  const found = Object.entries(levels).filter(([, bits]) =>
    [0, 1, 2, 3, 4, 5, 6, 7].some((mask) => formatWord(bits, mask) === word)).map(([name]) => name);
  assert.deepEqual(found, ['M'], `format word ${word.toString(2)}`);
  return read.version;
}

async function generated(android, ios) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-qr-'));
  const file = path.join(dir, 'store-qr.js');
  fs.writeFileSync(file, await storeQrSource(MODULES, android, ios));
  try {
    return await import(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('each store image decodes to its own link at level M, margin 2, 16 px per module', async () => {
  const cases = [
    ['https://play.google.com/store/apps/details?id=com.example.app', 'https://apps.apple.com/app/example/id123456789'],
    // Longer links take a larger version; the geometry stays the same.
    ['https://play.google.com/store/apps/details?id=com.example.app&hl=ko&referrer=utm_source%3Dhalvane%26utm_medium%3Dsettings',
      'https://apps.apple.com/kr/app/a-much-longer-application-name-for-testing/id987654321?platform=iphone&mt=8'],
  ];
  const versions = [];
  for (const [android, ios] of cases) {
    const qr = await generated(android, ios);
    assert.equal(qr.ANDROID_STORE_URL, android);
    assert.equal(qr.IOS_STORE_URL, ios);
    versions.push(checkImage(qr.ANDROID_QR, android), checkImage(qr.IOS_QR, ios));
  }
  assert.ok(versions[2] > versions[0], 'a longer link makes a larger code');
});

test('the built module carries the images of the configured links', async (t) => {
  const file = path.join(GENERATED, 'js/settings/store-qr.js');
  if (!fs.existsSync(file)) return t.skip('no build');
  const qr = await import(file);
  checkImage(qr.ANDROID_QR, qr.ANDROID_STORE_URL);
  checkImage(qr.IOS_QR, qr.IOS_STORE_URL);
  assert.match(qr.ANDROID_STORE_URL, /^https:\/\//);
  assert.match(qr.IOS_STORE_URL, /^https:\/\//);
});

test('the generator refuses a link that is not a plain https URL', () => {
  const out = path.join(os.tmpdir(), `hvn-qr-refused-${process.pid}.js`);
  for (const bad of ['http://play.example/app', 'not a url', 'https://store.example/app\nid=1', '']) {
    const r = spawnSync(process.execPath, [path.join(ROOT, 'tools/gen_store_qr.mjs'), MODULES, out, bad,
      'https://apps.example/app'], { encoding: 'utf8' });
    assert.equal(r.status, 1, JSON.stringify(bad));
    assert.match(r.stderr, /Android store link is not an https URL/);
    assert.equal(fs.existsSync(out), false, 'nothing written');
  }
});
