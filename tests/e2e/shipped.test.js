// The program users get against its test executable: only the test
// executable has the fakes, so SLOGAR_FAKE_ASR changes nothing in `slogar`.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { programPath, startProgram, startBrowser, exited } = require('./harness.js');

function shippedPath() {
  return process.env.SLOGAR_SHIPPED || path.join(path.dirname(programPath()), 'slogar');
}

test('only the test executable takes the fakes', { timeout: 120000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-shipped-'));
  const phrases = path.join(dir, 'phrases.txt');
  fs.writeFileSync(phrases, 'раз\n');
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const cases = [
    { name: 'slogar_test_program', program: programPath(), fakes: true },
    { name: 'slogar', program: shippedPath(), fakes: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const data = path.join(dir, c.name);
      fs.mkdirSync(data);
      const { child, url } = await startProgram({ dir: data, env: { SLOGAR_FAKE_ASR: phrases }, program: c.program });
      try {
        const page = await browser.context.newPage();
        await page.goto(url);
        const state = await page.evaluate(() => rpc('ready'));
        // The fake installer has every package; an empty data folder has none.
        assert.equal(state.modelReady, c.fakes);
        await page.evaluate(() => { rpc('quit'); });
        assert.equal(await exited(child), 0);
      } finally {
        if (child.exitCode === null) child.kill();
      }
    });
  }
});
