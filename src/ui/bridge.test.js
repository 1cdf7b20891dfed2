// Tests of the page's side of the host bridge in jsdom, with a stand-in socket.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const SOURCE = fs.readFileSync(path.join(__dirname, 'bridge.js'), 'utf8');
const T = '0123456789abcdef0123456789abcdef';
const K = 'fedcba9876543210fedcba9876543210';
const KEY = 'slogar.bridge';

// A page at `hash` with bridge.js loaded after `before(window)`; resolves once
// the page has loaded. `sockets` lists every socket the script opened.
async function page(hash, before = () => {}) {
  const dom = new JSDOM('<!doctype html><body></body>',
    { url: 'http://127.0.0.1:4173/index.html?v=1' + hash, runScripts: 'dangerously' });
  const w = dom.window;
  const sockets = [];
  w.WebSocket = class {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      sockets.push(this);
    }
    send(text) { this.sent.push(text); }
    open() {
      this.readyState = 1;
      this.onopen();
    }
  };
  const errors = [];
  w.console.error = (...args) => errors.push(args.join(' '));
  before(w);
  w.eval(SOURCE);
  if (w.document.readyState !== 'complete') await new Promise((resolve) => w.addEventListener('load', resolve));
  return { w, sockets, errors };
}

test('the fragment opens the socket, leaves the address bar and is kept for a reload', async () => {
  const p = await page(`#t=${T}&k=${K}`, (w) => {
    // Sent before the script runs its load handler: waits for the socket.
    w.addEventListener('DOMContentLoaded', () => w.chrome.webview.postMessage('early'));
  });
  assert.equal(p.w.location.href, 'http://127.0.0.1:4173/index.html?v=1');
  assert.deepEqual(JSON.parse(p.w.sessionStorage.getItem(KEY)), { t: T, k: K });
  assert.equal(p.sockets.length, 1);
  const socket = p.sockets[0];
  assert.equal(socket.url, `ws://127.0.0.1:4173/__bridge?t=${T}&k=${K}`);

  p.w.chrome.webview.postMessage({ toString: () => 'second' });
  assert.deepEqual(socket.sent, []);
  socket.open();
  assert.deepEqual(socket.sent, ['early', 'second']);
  p.w.chrome.webview.postMessage('third');
  assert.deepEqual(socket.sent, ['early', 'second', 'third']);
});

test('frames from the host run as script; a failing one is reported, not thrown', async () => {
  const p = await page(`#t=${T}&k=${K}`);
  const socket = p.sockets[0];
  socket.open();
  socket.onmessage({ data: 'var fromHost = 6 * 7;' });
  assert.equal(p.w.fromHost, 42);
  socket.onmessage({ data: 'throw new Error("boom")' });
  assert.equal(p.errors.length, 1);
  assert.match(p.errors[0], /host script failed:.*boom/);
  socket.onmessage({ data: 'fromHost += 1;' });
  assert.equal(p.w.fromHost, 43);
});

test('a reload takes the run token and ticket from the tab', async () => {
  const p = await page('', (w) => w.sessionStorage.setItem(KEY, JSON.stringify({ t: T, k: K })));
  assert.equal(p.sockets.length, 1);
  assert.equal(p.sockets[0].url, `ws://127.0.0.1:4173/__bridge?t=${T}&k=${K}`);
});

test('without good credentials no socket opens and calls only wait', async () => {
  const cases = [
    { name: 'nothing at all', hash: '', stored: null },
    { name: 'a short token', hash: `#t=${T.slice(1)}&k=${K}`, stored: null },
    { name: 'capitals', hash: `#t=${T.toUpperCase()}&k=${K}`, stored: null },
    { name: 'more after the ticket', hash: `#t=${T}&k=${K}&x=1`, stored: null },
    { name: 'broken storage', hash: '', stored: '{not json' },
    { name: 'stored values that are not hex', hash: '', stored: JSON.stringify({ t: 'x'.repeat(32), k: K }) },
    { name: 'stored values that would change the address', hash: '', stored: JSON.stringify({ t: T + '&k=' + K, k: K }) },
  ];
  for (const c of cases) {
    const p = await page(c.hash, (w) => { if (c.stored !== null) w.sessionStorage.setItem(KEY, c.stored); });
    assert.equal(p.sockets.length, 0, c.name);
    p.w.chrome.webview.postMessage('lost');
    assert.deepEqual(p.errors, [], c.name);
  }
});
