// The page bridge end to end: the real page server and bridge in the test
// host, a real page in headless Chromium.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHost, startBrowser, exited } = require('./harness.js');

test('page bridge', { timeout: 120000 }, async (t) => {
  const { child, url } = await startHost();
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
  });
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Готово');

  await t.test('the address bar loses the secrets', () => {
    assert.ok(!page.url().includes('#'), page.url());
    assert.ok(!page.url().includes(url.split('#')[1]));
  });

  await t.test('a call goes round and events arrive before the reply', async () => {
    const value = { text: '</script><b>&\u2028', list: [1, 2.5, null, true], nested: { 'я': 'ё' } };
    assert.deepEqual(await page.evaluate((v) => rpc('echo', v), value), value);
    const seen = await page.evaluate(async () => {
      const got = [];
      on('ping', (p) => got.push(['event', p]));
      await rpc('emit', 'ping', { n: 1 });
      got.push(['reply']);
      return got;
    });
    assert.deepEqual(seen, [['event', { n: 1 }], ['reply']]);
  });

  await t.test('an unknown method and a failing handler reject', async () => {
    assert.equal(await page.evaluate(() => rpc('foo').catch((e) => 'rejected: ' + e)), 'rejected: нет метода foo');
    assert.equal(await page.evaluate(() => rpc('fail', 'сбой').catch((e) => 'rejected: ' + e)), 'rejected: сбой');
  });

  await t.test('a lone surrogate still gets an answer', async () => {
    assert.equal(await page.evaluate(() => rpc('echo', 'a\ud800b')), 'a\ufffdb');
  });

  await t.test('a reply for the page before a reload is dropped', async () => {
    // Page call ids restart at 1 on every load. After a fresh load `ready`
    // is call 1 and `slow` call 2; after the next reload `ready` is 1 and
    // `release` 2, the id of the pending `slow`: without the generation check
    // the late "slow" reply would settle `release`.
    const loaded = () => page.waitForFunction(() => document.getElementById('status-text').textContent === 'Готово');
    await page.reload();
    await loaded();
    await page.evaluate(() => {
      window.slowAnswer = 'none';
      rpc('slow').then((v) => { window.slowAnswer = v; });
      return rpc('echo', 1);
    });
    await page.reload();
    await loaded();
    assert.equal(await page.evaluate(() => rpc('release')), 'отпущено');
    assert.equal(await page.evaluate(() => rpc('echo', 'после')), 'после');
    assert.equal(await page.evaluate(() => window.slowAnswer), undefined);
  });

  await t.test('quit ends the host cleanly', async () => {
    await page.evaluate(() => { rpc('quit'); });
    assert.equal(await exited(child), 0);
  });
});
