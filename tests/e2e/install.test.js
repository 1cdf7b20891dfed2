// A new user's first start: an empty data folder, the public sources pointed
// (SLOGAR_TEST_SOURCES) at a loopback hub that redirects every file to a file
// server, the real runtime library and the tiny speech package as the files.
// "Скачать" on the main page installs both and the model loads with no
// setting touched.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { startProgram, startBrowser, exited } = require('./harness.js');

const root = path.resolve(__dirname, '..', '..');
const TINY = path.join(root, 'build', 'asan', 'fixtures', 'rnnt', 'tiny');
const SPEECH_FILES = ['v3_e2e_rnnt.yaml', 'v3_e2e_rnnt_encoder.onnx', 'v3_e2e_rnnt_decoder.onnx',
  'v3_e2e_rnnt_joint.onnx', 'v3_e2e_rnnt_tokenizer.model'];

// A loopback server answering `answer(req)` = { status, headers, body };
// resolves with { url(path), requests, stop }.
function serve(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const { status, headers = {}, body = '' } = answer(req);
    res.writeHead(status, { 'Content-Length': Buffer.byteLength(body), ...headers });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    const base = 'http://127.0.0.1:' + server.address().port;
    resolve({ url: (p) => base + p, requests, stop: () => new Promise((r) => server.close(r)) });
  }));
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

test('"Скачать" on a fresh data folder installs the runtime and the speech package', {
  timeout: 180000,
  skip: process.env.SLOGAR_ORT_LIBRARY ? false : 'no ONNX Runtime library (SLOGAR_ORT_LIBRARY)',
}, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-install-'));
  const dir = path.join(work, 'data');
  fs.mkdirSync(dir);

  // The runtime archive as it is published: the library under lib/.
  const stage = path.join(work, 'stage');
  const top = 'onnxruntime-linux-x64-1.20.1';
  fs.mkdirSync(path.join(stage, top, 'lib'), { recursive: true });
  fs.copyFileSync(process.env.SLOGAR_ORT_LIBRARY, path.join(stage, top, 'lib', 'libonnxruntime.so.1.20.1'));
  const archive = path.join(work, 'ort.tgz');
  execFileSync('tar', ['-czf', archive, '-C', stage, top]);

  const store = new Map([['/ort.tgz', fs.readFileSync(archive)]]);
  for (const name of SPEECH_FILES) store.set('/speech/' + name, fs.readFileSync(path.join(TINY, name)));
  const files = await serve((req) => (store.has(req.url)
    ? { status: 200, body: store.get(req.url) } : { status: 404 }));
  const hub = await serve((req) => (store.has(req.url)
    ? { status: 302, headers: { Location: files.url(req.url) } } : { status: 404 }));
  const sources = path.join(work, 'sources.json');
  fs.writeFileSync(sources, JSON.stringify({
    hub: hub.url(''),
    ort: { url: files.url('/ort.tgz'), sha256: sha256(store.get('/ort.tgz')) },
    files: SPEECH_FILES.map((name) => {
      const bytes = store.get('/speech/' + name);
      return { target: name, url: hub.url('/speech/' + name), size: bytes.length, sha256: sha256(bytes) };
    }),
  }));

  const { child, url } = await startProgram({ dir, env: { SLOGAR_TEST_SOURCES: sources } });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    await hub.stop();
    await files.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });
  const page = await browser.context.newPage();
  await page.goto(url);
  const button = page.locator('.banner button[data-action="install"]');
  await button.waitFor({ timeout: 60000 });
  assert.equal(await button.textContent(), 'Скачать');
  await button.click();
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Готово — поставьте'),
    null, { timeout: 120000 });

  assert.ok(fs.existsSync(path.join(dir, 'ort')), 'the runtime is in the data folder');
  for (const name of SPEECH_FILES) {
    assert.deepEqual(fs.readFileSync(path.join(dir, 'gigaam', name)), store.get('/speech/' + name), name);
    assert.ok(hub.requests.includes('/speech/' + name), name + ' came through the hub');
  }
  assert.equal(await page.locator('.banner button[data-action="install"]').count(), 0);

  await page.evaluate(() => { rpc('quit'); });
  assert.equal(await exited(child), 0);
});
