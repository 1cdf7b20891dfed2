// The main page in WebKitGTK, the engine of the Linux program window, driven
// through WebKitWebDriver (its MiniBrowser under a virtual X server): the
// dialect case table and the editing session that Chromium runs too. The page
// tree is served host-less from a loopback server with the page's mock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { Builder, By, Key } = require('selenium-webdriver');
const { startXvfb, uiFile, installMock, exited } = require('./harness.js');
const { CASES, dialectMismatches, cyrillicFaces, PASTED, PASTED_MD, pasteHtml, EDITING } = require('./editing.js');

const DRIVER = '/usr/bin/WebKitWebDriver';
const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Serves the page tree with the mock loaded first; resolves with
// { url, close }.
function serveUi(state) {
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    let got;
    if (pathname === '/mock.js') {
      got = { type: 'text/javascript', body: '(' + installMock + ')(' + JSON.stringify(state) + ');' };
    } else {
      got = uiFile(pathname, { theme: '', contrast: false });
      if (got && pathname === '/') {
        got.body = got.body.toString().replace('<script src="look.js">', '<script src="mock.js"></script><script src="look.js">');
      }
    }
    if (!got) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': got.type }).end(got.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: 'http://127.0.0.1:' + server.address().port + '/',
      close: () => server.close(),
    }));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver on the display; resolves with { url, child } once it
// answers its status.
async function startDriver(display) {
  const port = await freePort();
  const child = spawn(DRIVER, ['--host=127.0.0.1', '--port=' + port], { stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, DISPLAY: display } });
  const url = 'http://127.0.0.1:' + port;
  for (let i = 0; i < 100; ++i) {
    if (child.exitCode !== null) throw new Error('WebKitWebDriver exited with ' + child.exitCode);
    const up = await new Promise((resolve) => {
      http.get(url + '/status', (res) => { res.resume(); resolve(res.statusCode === 200); }).on('error', () => resolve(false));
    });
    if (up) return { url, child };
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not answer');
}

const missing = [DRIVER, BROWSER].filter((f) => !fs.existsSync(f));

test('main page in WebKitGTK', {
  timeout: 120000,
  skip: missing.length ? 'not installed: ' + missing.join(', ') + ' (scripts/setup installs webkit2gtk-driver)' : false,
}, async (t) => {
  const xvfb = await startXvfb();
  const ui = await serveUi({ mode: 'dictation' });
  const driver = await startDriver(xvfb.display);
  let browser = null;
  t.after(async () => {
    if (browser) await browser.quit().catch(() => {});
    driver.child.kill();
    await exited(driver.child);
    ui.close();
    xvfb.stop();
  });
  browser = await new Builder().usingServer(driver.url).withCapabilities({
    browserName: 'MiniBrowser',
    'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] },
  }).build();
  const load = async () => {
    await browser.get(ui.url);
    await browser.wait(() => browser.executeScript(
      'return document.getElementById("status-text").textContent !== "Загружаюсь…"'), 20000);
  };

  await t.test('the dialect case table reads back the same; the fonts load for Cyrillic', async () => {
    await load();
    assert.deepEqual(await browser.executeScript('return (' + dialectMismatches + ')(arguments[0]);', CASES), []);
    assert.deepEqual(await browser.executeAsyncScript('const done = arguments[0];' +
      '(' + cyrillicFaces + ')().then(done, (e) => done(String(e)));'), { 'Lora': true, 'Cormorant Garamond': true });
  });

  await t.test('pasted word-processor HTML arrives as Markdown, its code not run', async () => {
    await load();
    assert.deepEqual(await browser.executeAsyncScript('const done = arguments[1];' +
      '(' + pasteHtml + ')(arguments[0]).then(done, (e) => done(String(e)));', PASTED), { md: PASTED_MD, ran: false });
  });

  await t.test('editing by the bar and keys', async () => {
    await load();
    await browser.findElement(By.id('ed-text')).click();
    const keys = { Enter: Key.ENTER, Tab: Key.TAB };
    const drv = {
      click: (css) => browser.findElement(By.css('#fmtbar ' + css)).click(),
      type: (text) => browser.actions().sendKeys(text).perform(),
      press: (key) => browser.actions().sendKeys(keys[key]).perform(),
      markdown: () => browser.executeScript('return rich.get(document.getElementById("ed-text")).text;'),
    };
    for (const [name, step, want] of EDITING) {
      await step(drv);
      assert.equal(await drv.markdown(), want, name);
    }
  });
});
