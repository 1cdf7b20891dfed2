#!/usr/bin/env node
// The editor on an hour-long transcript (600 paragraphs, about 60,000
// characters, some bold and italic) in headless Chromium, host-less with the
// page's mock: rich `set` (render the Markdown and place the selection),
// rich `get` (read Markdown and selection back, as after every keystroke)
// and a host `setText` from its arrival to the next frame painted after it.
// Prints the median and the slowest of each; goals: set ≤ 50 ms,
// get ≤ 30 ms, setText to paint ≤ 100 ms.
//
//   node bench/page_editor_bench.js
'use strict';

const { startBrowser, openMockPage } = require('../tests/e2e/harness.js');

const RUNS = 30;

function transcript() {
  const words = ['сегодня', 'мы', 'обсудили', 'план', 'работы', 'на', 'следующую', 'неделю', 'и', 'распределили',
    'задачи', 'между', 'участниками', 'проекта', 'отчёт', 'будет', 'готов', 'к', 'пятнице'];
  const paras = [];
  for (let p = 0; p < 600; ++p) {
    const out = ['Говорящий ' + (1 + (p % 3)) + ':'];
    for (let w = 0; w < 13; ++w) {
      let word = words[(p * 7 + w * 3) % words.length];
      if (w === 4 && p % 5 === 0) word = '**' + word + '**';
      if (w === 8 && p % 7 === 0) word = '*' + word + '*';
      out.push(word);
    }
    paras.push(out.join(' ') + '.');
  }
  return paras.join('\n\n');
}

(async () => {
  const browser = await startBrowser();
  try {
    const page = await openMockPage(browser.context, { state: { mode: 'dictation' } });
    const md = transcript();
    const figures = await page.evaluate(async ({ md, runs }) => {
      const el = document.getElementById('ed-text');
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const set = [];
      const get = [];
      const paint = [];
      for (let i = 0; i < runs; ++i) {
        const at = (i * 1999) % md.length;
        let t0 = performance.now();
        rich.set(el, md, at, at);
        set.push(performance.now() - t0);
        el.focus();
        t0 = performance.now();
        rich.get(el);
        get.push(performance.now() - t0);
        await frame();
        const text = md + ' Фраза ' + i + '.';
        t0 = performance.now();
        window.__ev('setText', { id: 'text', text, selStart: text.length, selEnd: text.length, follow: true });
        await frame();
        paint.push(performance.now() - t0);
        if (rich.get(el).text !== text) throw new Error('setText did not arrive');
      }
      return { set, get, paint };
    }, { md, runs: RUNS });
    const show = (name, xs, goal) => {
      xs.sort((a, b) => a - b);
      const med = xs[Math.floor(xs.length / 2)];
      const max = xs[xs.length - 1];
      console.log(`${name}: median ${med.toFixed(1)} ms, max ${max.toFixed(1)} ms (goal ≤ ${goal} ms)`);
    };
    console.log(`transcript: ${md.length} characters, 600 paragraphs, ${RUNS} runs`);
    show('rich set', figures.set, 50);
    show('rich get', figures.get, 30);
    show('setText to painted', figures.paint, 100);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
