// Runs the test page host and a headless Chromium for the browser tests and
// the bridge benchmark. The host announces the main page's address on the
// control channel (its fd 3); the browser opens it.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function hostPath() {
  return process.env.SLOGAR_TEST_HOST || path.join(root, 'build', 'asan', 'src', 'host', 'slogar_test_host');
}

// Starts the host; resolves with { child, lines } once it has announced the
// main page. `lines` yields every later control line.
function startHost() {
  const child = spawn(hostPath(), [], {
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

function programPath() {
  return process.env.SLOGAR_PROGRAM || path.join(root, 'build', 'asan', 'src', 'host', 'slogar');
}

// Starts the real program (the test build: SLOGAR_FAKE_ASR in `env` gives
// the fake recogniser, capture and installer) as a working process on the
// data folder `dir`, windowless unless `display` is given. Its file dialogs
// come to `dialogs` (the request; answer a path, or null for a cancel), and
// every control line is kept in `lines`. Resolves with { child, url, lines }
// once the main page is announced (windowless) or has connected (window).
function startProgram({ dir, env = {}, dialogs = () => null, display = null }) {
  const base = { ...process.env, SLOGAR_CHILD: '1', SLOGAR_CONTROL_FD: '3', ...env };
  if (display) {
    base.DISPLAY = display;
    delete base.SLOGAR_HEADLESS;
  } else {
    base.SLOGAR_HEADLESS = '1';
  }
  const child = spawn(programPath(), ['--dir', dir], { stdio: ['ignore', 'inherit', 'inherit', 'pipe'], env: base });
  const control = child.stdio[3];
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

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

module.exports = { startHost, startProgram, startXvfb, startBrowser, exited };
