// Runs the test page host and a headless Chromium for the browser tests and
// the bridge benchmark. The host announces the main page's address on the
// control channel (its fd 3); the browser opens it.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The test page host of the build tree `tree` (the tests' sanitizer build
// unless named), or SLOGAR_TEST_HOST.
function hostPath(tree = 'asan') {
  return process.env.SLOGAR_TEST_HOST || path.join(root, 'build', tree, 'src', 'host', 'slogar_test_host');
}

// Starts the host at `program`; resolves with { child, url } once it has
// announced the main page.
function startHost(program = hostPath()) {
  const child = spawn(program, [], {
    stdio: ['ignore', 'inherit', 'inherit', 'pipe'],
    env: { ...process.env, SLOGAR_CONTROL_FD: '3' },
  });
  const rl = readline.createInterface({ input: child.stdio[3] });
  const announced = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error('host exited with ' + code)));
    child.once('error', reject);
    rl.on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.op === 'navigate' && msg.view === 'main') resolve(msg.url);
    });
  });
  return announced.then((url) => ({ child, url }));
}

// `shipped`: the program users get (SLOGAR_SHIPPED_PROGRAM, the optimised
// tree's in scripts/test) when one is named, for tests that fake nothing.
function programPath(shipped) {
  if (shipped && process.env.SLOGAR_SHIPPED_PROGRAM) return process.env.SLOGAR_SHIPPED_PROGRAM;
  return process.env.SLOGAR_PROGRAM || path.join(root, 'build', 'asan', 'src', 'host', 'slogar_test_program');
}

// A Windows program (a .exe) runs under wine, in the Windows tree's prefix.
const WINE_RUN = path.join(root, 'scripts', 'wine-run');

// `p` as a Windows program names it under wine (the Linux root is drive Z:).
function windowsPath(p) {
  return 'Z:' + path.resolve(p).split(path.sep).join('\\');
}

// Starts `program` with `args` and its control channel: fd 3 on Linux; on
// Windows, where no descriptor reaches the program (least of all under
// wine), a loopback port that the program dials (SLOGAR_CONTROL_PORT).
// Resolves with { child, control } once the channel is there.
async function spawnWithControl(program, args, env) {
  if (!program.endsWith('.exe')) {
    const child = spawn(program, args, { stdio: ['ignore', 'inherit', 'inherit', 'pipe'], env: { ...env, SLOGAR_CONTROL_FD: '3' } });
    return { child, control: child.stdio[3] };
  }
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const winEnv = { ...env, SLOGAR_CONTROL_PORT: String(server.address().port) };
  delete winEnv.SLOGAR_CONTROL_FD;
  const child = spawn(WINE_RUN, [program, ...args], { stdio: ['ignore', 'inherit', 'inherit'], env: winEnv });
  try {
    const control = await new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error('program exited with ' + code + ' before it dialled')));
      child.once('error', reject);
      server.once('connection', resolve);
    });
    return { child, control };
  } finally {
    server.close();
  }
}

// Starts the real program (its test executable: SLOGAR_FAKE_ASR in `env` gives
// the fake recogniser, capture and installer; with `shipped`, see
// programPath; `program` names another executable, a .exe under wine) as a
// working process on the data folder `dir`, windowless unless `display` is
// given. Its file dialogs come to `dialogs` (the request; answer a path, or
// null for a cancel), and every control line is kept in `lines`. Resolves
// with { child, url, lines } once the main page is announced (windowless) or
// has connected (window).
async function startProgram({ dir, env = {}, dialogs = () => null, display = null, shipped = false, program = programPath(shipped) }) {
  const base = { ...process.env, SLOGAR_CHILD: '1', ...env };
  if (display) {
    base.DISPLAY = display;
    delete base.SLOGAR_HEADLESS;
  } else {
    base.SLOGAR_HEADLESS = '1';
  }
  const dirArg = program.endsWith('.exe') ? windowsPath(dir) : dir;
  const { child, control } = await spawnWithControl(program, ['--dir', dirArg], base);
  const rl = readline.createInterface({ input: control });
  const lines = [];
  const started = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error('program exited with ' + code)));
    child.once('error', reject);
    rl.on('line', (line) => {
      const msg = JSON.parse(line);
      lines.push(msg);
      if (msg.op === 'navigate' && msg.view === 'main' && !display) resolve(msg.url);
      if (msg.op === 'ready' && display) resolve(null);
      if (msg.op === 'openFile' || msg.op === 'saveFile') {
        control.write(JSON.stringify({ id: msg.id, path: dialogs(msg) }) + '\n');
      }
    });
  });
  return started.then((url) => ({ child, url, lines }));
}

// Starts a virtual X server; resolves with { display, stop }.
function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
  return new Promise((resolve, reject) => {
    xvfb.once('error', reject);
    xvfb.once('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
    readline.createInterface({ input: xvfb.stdio[3] }).once('line', (n) => {
      resolve({ display: ':' + n.trim(), stop: () => xvfb.kill() });
    });
  });
}

async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.SLOGAR_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

const UI = path.join(root, 'src', 'ui');
const UI_ORIGIN = 'http://slogar.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

// A file of the page tree for the host-less pages: { type, body } or null.
// look.js (written by the host) is made from `look` ({ theme, contrast }).
function uiFile(pathname, look) {
  const name = pathname === '/' ? 'index.html' : pathname.slice(1);
  if (name === 'look.js') {
    return { type: 'text/javascript', body:
      'window.__look=function(l){var r=document.documentElement;' +
      'if(l.theme==="light"||l.theme==="dark")r.setAttribute("data-theme",l.theme);else r.removeAttribute("data-theme");' +
      'if(l.contrast)r.setAttribute("data-contrast","high");else r.removeAttribute("data-contrast");};__look(' +
      JSON.stringify(look) + ');' };
  }
  const file = path.join(UI, name);
  if (!file.startsWith(UI + path.sep) || !fs.existsSync(file)) return null;
  return { type: TYPES[path.extname(file)] || 'application/octet-stream', body: fs.readFileSync(file) };
}

// The host's stand-in inside the page: `ready` answers `state`, every call
// is kept in window.__calls. Runs before the page's scripts.
function installMock(st) {
  window.__calls = [];
  const record = (name, value) => (...params) => {
    window.__calls.push([name, ...params]);
    return typeof value === 'function' ? value(...params) : value;
  };
  window.__mock = new Proxy({ ready: record('ready', st), prefs: record('prefs', null) }, {
    get: (target, name) => target[name] || record(String(name), null),
  });
}

// The main page without a host in the browser `context`: the page tree
// served by routing, the host's answers from the mock (see installMock).
async function openMockPage(context, { state = {}, theme = '', contrast = false } = {}) {
  const page = await context.newPage();
  await page.route(UI_ORIGIN + '/**', (route) => {
    const got = uiFile(new URL(route.request().url()).pathname, { theme, contrast });
    if (!got) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: got.type, body: got.body });
  });
  await page.addInitScript(installMock, state);
  await page.goto(UI_ORIGIN + '/');
  await page.waitForFunction(() => document.getElementById('status-text').textContent !== 'Загружаюсь…');
  return page;
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

module.exports = { programPath, hostPath, startHost, startProgram, windowsPath, startXvfb, startBrowser, exited, uiFile, installMock, openMockPage };
