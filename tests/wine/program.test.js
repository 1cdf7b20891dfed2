// The Windows build under wine, tried as a new user would: the version line,
// a transcription from the command line, and the test program windowless
// behind its main page in Chromium (its control channel over a loopback
// port). scripts/test runs these in its Windows stage: SLOGAR_WIN_TREE names
// the Windows tree, SLOGAR_WIN_ORT the runtime's DLL, SLOGAR_LINUX_PROGRAM
// and SLOGAR_ORT_LIBRARY the Linux program and runtime it is compared with.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { startProgram, startBrowser, exited, windowsPath } = require('../e2e/harness.js');

const root = path.resolve(__dirname, '..', '..');
const WINE_RUN = path.join(root, 'scripts', 'wine-run');
const winTree = process.env.SLOGAR_WIN_TREE || path.join(root, 'build', 'win');
const linuxProgram = process.env.SLOGAR_LINUX_PROGRAM || path.join(root, 'build', 'asan', 'src', 'host', 'slogar');
const exe = (name) => path.join(winTree, 'src', 'host', name);

// Runs `file` with `args`; resolves with its standard output as bytes.
async function output(file, args, options = {}) {
  const { stdout } = await promisify(execFile)(file, args, { encoding: 'buffer', ...options });
  return stdout;
}

test('--version prints the Linux bytes', { timeout: 120000 }, async () => {
  const windows = await output(WINE_RUN, [exe('Slogar.exe'), '--version']);
  const linux = await output(linuxProgram, ['--version']);
  assert.ok(linux.length > 0);
  assert.deepEqual(windows, linux);
});

test('transcribe prints the Linux text for a recorded phrase', { timeout: 120000 }, async (t) => {
  // As a user lays it out: the recording, the model folder and the runtime
  // side by side, named from the current folder.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-wine-transcribe-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.copyFileSync(path.join(winTree, 'fixtures', 'media', 'speech.wav'), path.join(dir, 'x.wav'));
  fs.cpSync(path.join(winTree, 'fixtures', 'rnnt', 'tiny'), path.join(dir, 'tiny'), { recursive: true });
  fs.copyFileSync(process.env.SLOGAR_WIN_ORT, path.join(dir, 'onnxruntime.dll'));
  const windows = await output(WINE_RUN,
    [exe('Slogar.exe'), 'transcribe', 'x.wav', '--model', 'tiny', '--ort', 'onnxruntime.dll'], { cwd: dir });
  const linux = await output(linuxProgram,
    ['transcribe', 'x.wav', '--model', 'tiny', '--ort', process.env.SLOGAR_ORT_LIBRARY], { cwd: dir });
  assert.notEqual(linux.toString().trim(), '');
  assert.equal(windows.toString(), linux.toString());
});

test('the Windows program behind its page: ready, then a dictation reaches the editor', { timeout: 240000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-wine-program-'));
  const phrases = path.join(dir, 'phrases.txt');
  fs.writeFileSync(phrases, 'Привет мир.\n');
  const data = path.join(dir, 'данные');
  fs.mkdirSync(data);
  const { child, url, lines } = await startProgram({
    dir: data,
    env: { SLOGAR_FAKE_ASR: windowsPath(phrases) },
    program: exe('slogar_test_program.exe'),
  });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof rpc === 'function');
  await page.evaluate(() => {
    window.__seen = [];
    const orig = window.__ev;
    window.__ev = (name, payload) => { window.__seen.push([name, payload]); return orig(name, payload); };
  });
  const call = (method, ...params) => page.evaluate(([m, p]) => rpc(m, ...p), [method, params]);

  const state = await call('ready');
  assert.equal(state.version, '1.3.6 · сборка 61');
  assert.equal(state.modelReady, true);
  assert.ok(lines.some((l) => l.op === 'ready' && l.view === 'main'));

  await call('editor', 'text', 'Начало', 6, 6);
  await call('record', 'text');
  const got = await page.waitForFunction(() => {
    const hit = window.__seen.find((e) => e[0] === 'setText' && e[1].id === 'text' && e[1].follow);
    return hit ? hit[1] : null;
  }, null, { timeout: 120000 });
  assert.equal((await got.jsonValue()).text, 'Начало Привет мир.');
  await call('record', 'text');

  await page.evaluate(() => { rpc('quit'); });
  assert.equal(await exited(child), 0);
});
