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

module.exports = { startHost, startBrowser, exited };
