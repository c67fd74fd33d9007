// What a screen capture hands to an agent: the device's name is outside text (the device reports
// it), so in the line typed into a terminal it is one quoted word that runs nothing; the tag before
// it is quoted too (the shell would read it as a glob).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { captureRecord } from '../../../../frontend/js/screens/index.js';

test('a capture\'s line: the device name is one word without controls, the path another', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-cap-'));
  // A file the tag would name if the shell read it as a glob.
  fs.writeFileSync(path.join(dir, '화'), '');
  try {
    const cases = [
      // [device name, the name as the agent reads it]
      ['Pixel 8', 'Pixel 8'],
      ['$(touch A)`touch B`', '$(touch A)`touch B`'],
      ["it's'; touch C; '", "it's'; touch C; '"],
      ['x\ntouch D\r\x03\x1b[201~\x9b\x7f', 'xtouch D[201~'],
    ];
    for (const [name, shown] of cases) {
      // The file is named by its home-relative path here (no native side answers the absolute one).
      const rec = await captureRecord({ rel: `${dir}/emu-1.png`, name });
      assert.equal(rec.text, `[화면] ${shown}`);
      assert.equal(rec.path, `${dir}/emu-1.png`);
      assert.doesNotMatch(rec.line, /[\x00-\x1f\x7f-\x9f]/);
      const r = spawnSync('bash', ['-c', `printf '<%s>' ${rec.line}`], { cwd: dir, encoding: 'utf8' });
      assert.equal(r.stdout, `<[화면]><${shown}><${dir}/emu-1.png>`, rec.line);
    }
    assert.deepEqual(fs.readdirSync(dir), ['화']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
