#!/usr/bin/env node
// Page call round trip through the bridge and the UI loop: a page in
// headless Chromium calls the test host's `echo` 2000 times, one after
// another, and the median and 99th percentile of the round trips are printed.
//
// The host is the optimised one of build/release (or SLOGAR_TEST_HOST): the
// sanitizer build's figures say more about the sanitizers than the bridge.
//
//   node bench/bridge_rpc_bench.js
'use strict';

const { hostPath, startHost, startBrowser, exited } = require('../tests/e2e/harness.js');

const CALLS = 2000;

(async () => {
  const { child, url } = await startHost(hostPath('release'));
  const browser = await startBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Готово');
    const times = await page.evaluate(async (n) => {
      for (let i = 0; i < 100; ++i) await rpc('echo', i);  // warm up
      const out = [];
      for (let i = 0; i < n; ++i) {
        const t0 = performance.now();
        await rpc('echo', { i, text: 'проверка связи' });
        out.push(performance.now() - t0);
      }
      return out;
    }, CALLS);
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    console.log(`rpc round trip over ${CALLS} calls: median ${at(0.5).toFixed(3)} ms, p99 ${at(0.99).toFixed(3)} ms, ` +
      `max ${times[times.length - 1].toFixed(3)} ms`);
    await page.evaluate(() => { rpc('quit'); });
    await exited(child);
  } finally {
    await browser.close();
    if (child.exitCode === null) child.kill();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
