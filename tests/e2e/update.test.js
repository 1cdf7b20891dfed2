// The self-update end to end: the test program, copied as "slogar" into a
// folder of its own, runs under its real supervisor against a loopback site
// whose version.json is signed here (the public key reaches the program in
// SLOGAR_TEST_UPDATE_KEY). The "new build" is a small script that says its
// version and writes down how it was started.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { programPath, startBrowser, exited } = require('./harness.js');

const NAME = 'slogar';

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// A signing key pair; `hex` is the public point 04‖X‖Y as 130 hex digits.
function makeKey() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  const hex = '04' + Buffer.from(jwk.x, 'base64url').toString('hex') + Buffer.from(jwk.y, 'base64url').toString('hex');
  const sign = (bytes) => crypto.sign('sha256', bytes, { key: privateKey, dsaEncoding: 'ieee-p1363' });
  return { hex, sign };
}

// The loopback site: `files` maps names under /slogar/downloads/ to bytes.
function startSite(files) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(req.url.replace(/^\/slogar\/downloads\//, ''));
    const body = files.get(name);
    if (body === undefined) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((r) => server.close(r)),
  })));
}

// The new build: prints its version line, or records its arguments, the
// two variables and the crash log of its data folder (which the supervisor
// deletes after a clean end) into `record`.
function fakeBuild(record) {
  return Buffer.from(`#!/bin/sh
if [ "$1" = "--version" ]; then echo "Слогарь 1.3.7 сборка 62"; exit 0; fi
{
  for a in "$@"; do printf 'arg=%s\\n' "$a"; done
  printf 'SLOGAR_CHILD=%s\\n' "$SLOGAR_CHILD"
  printf 'SLOGAR_AFTER_UPDATE=%s\\n' "$SLOGAR_AFTER_UPDATE"
  if [ "$2" != "" ] && [ -f "$2/crash.log" ]; then sed 's/^/crash: /' "$2/crash.log"; fi
} > '${record}.part'
mv '${record}.part' '${record}'
`);
}

// A manifest offering `bytes` as the Linux build 62.
function manifestFor(bytes, notes) {
  const build = { version: '1.3.7', build: 62, notes, files: { [NAME]: { sha256: sha256(bytes), size: bytes.length } } };
  return Buffer.from(JSON.stringify({ linux: build }));
}

// Puts the test program at `exe` (a hard link where the folders allow it).
function placeProgram(exe) {
  fs.rmSync(exe, { force: true });
  try {
    fs.linkSync(programPath(), exe);
  } catch {
    fs.copyFileSync(programPath(), exe);
    fs.chmodSync(exe, 0o755);
  }
}

// Starts `exe` on `dir` the way a user would (no SLOGAR_CHILD); resolves
// with { child, url } once the main page is announced. A supervised program
// gives its working process no descriptors beyond the standard ones: it
// then tells the address on its terminal, a pseudo-terminal of script(1)
// here; alone, it tells the control channel.
function startAsUser(exe, dir, env) {
  const base = { ...process.env, SLOGAR_HEADLESS: '1', ...env };
  delete base.SLOGAR_CHILD;
  delete base.SLOGAR_CONTROL_FD;
  const alone = Boolean(base.SLOGAR_NOSUPERVISE);
  let child;
  let lines;
  if (alone) {
    base.SLOGAR_CONTROL_FD = '3';
    child = spawn(exe, ['--dir', dir], { stdio: ['ignore', 'inherit', 'inherit', 'pipe'], env: base });
    lines = readline.createInterface({ input: child.stdio[3] });
  } else {
    child = spawn('script', ['-qfec', `'${exe}' --dir '${dir}'`, '/dev/null'],
      { stdio: ['ignore', 'pipe', 'inherit'], env: base });
    lines = readline.createInterface({ input: child.stdout });
  }
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error('program exited with ' + code)));
    child.once('error', reject);
    lines.on('line', (line) => {
      if (alone) {
        const msg = JSON.parse(line);
        if (msg.op === 'navigate' && msg.view === 'main') resolve({ child, url: msg.url });
        return;
      }
      const m = /Откройте в браузере: (\S+)/.exec(line);
      if (m) resolve({ child, url: m[1] });
    });
  });
}

async function until(fn) {
  while (!fn()) await new Promise((r) => setTimeout(r, 50));
}

function readRecord(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
  return {
    args: lines.filter((l) => l.startsWith('arg=')).map((l) => l.slice(4)),
    env: Object.fromEntries(lines.filter((l) => /^SLOGAR_/.test(l)).map((l) => l.split('='))),
    crash: lines.filter((l) => l.startsWith('crash: ')).map((l) => l.slice(7)),
  };
}

test('self-update: signed manifest, checked download, swap and restart', { timeout: 240000 }, async (t) => {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-update-'));
  const folder = path.join(top, 'program');
  const dir = path.join(top, 'data');
  fs.mkdirSync(folder);
  fs.mkdirSync(dir);
  const exe = path.join(folder, NAME);
  placeProgram(exe);
  const oldDigest = sha256(fs.readFileSync(exe));

  const key = makeKey();
  const files = new Map();
  const site = await startSite(files);
  const record = path.join(top, 'started.txt');
  const fresh = fakeBuild(record);
  const publish = (served) => {
    const manifest = manifestFor(fresh, ['<img src=x onerror="window.__pwned=1">исправления']);
    files.set('version.json', manifest);
    files.set('version.json.sig', key.sign(manifest));
    files.set(NAME, served);
  };
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ site_base: site.base }));

  const browser = await startBrowser();
  const running = [];
  t.after(async () => {
    await browser.close();
    for (const c of running) if (c.exitCode === null && c.signalCode === null) c.kill();
    await site.stop();
    fs.rmSync(top, { recursive: true, force: true });
  });

  // One run of the program until it installs the update; `env` is added to
  // its environment.
  const runUntilInstalled = async (env) => {
    publish(Buffer.concat([fresh.subarray(0, fresh.length - 2), Buffer.from('#\n')]));
    const { child, url } = await startAsUser(exe, dir, { SLOGAR_TEST_UPDATE_KEY: key.hex, ...env });
    running.push(child);
    const page = await browser.context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => typeof rpc === 'function');
    const status = (text) => page.waitForFunction((s) => document.getElementById('status-text').textContent.startsWith(s),
      text, { timeout: 60000 });

    await page.evaluate(() => rpc('updateCheck'));
    const banner = await page.waitForFunction(() => {
      const b = [...document.querySelectorAll('#banners .banner')].find((e) => e.textContent.includes('Доступна новая версия Слогаря'));
      return b ? b.textContent : null;
    }, null, { timeout: 60000 });
    const text = await banner.jsonValue();
    assert.match(text, /Доступна новая версия Слогаря: 1\.3\.7, сборка 62 · <img src=x onerror="window\.__pwned=1">исправления/);
    assert.equal(await page.evaluate(() => document.querySelector('#banners img') === null && window.__pwned === undefined), true,
      'the note shows as text');

    // A file that differs from its digest is refused; the program stays.
    await page.evaluate(() => rpc('updateInstall'));
    await status('Обновление не поставилось: скачанный файл не совпал с контрольной суммой — обновление отменено');
    assert.equal(sha256(fs.readFileSync(exe)), oldDigest);
    assert.deepEqual(fs.readdirSync(folder), [NAME]);

    files.set(NAME, fresh);
    await page.evaluate(() => rpc('updateInstall'));
    await until(() => fs.existsSync(record));
    await page.close();
    return child;
  };

  await t.test('supervised: the supervisor starts the new build and ends cleanly', async () => {
    const supervisor = await runUntilInstalled({});
    assert.equal(await exited(supervisor), 0);
    const started = readRecord(record);
    assert.deepEqual(started.args, ['--dir', dir]);
    assert.equal(started.env.SLOGAR_CHILD, '1');
    assert.ok(started.crash.some((l) => /^обновление поставлено · \d\d:\d\d:\d\d — перезапуск$/.test(l)), started.crash.join('\n'));
    assert.equal(sha256(fs.readFileSync(path.join(folder, NAME + '.old'))), oldDigest);
    assert.deepEqual(fs.readdirSync(folder).sort(), [NAME, NAME + '.old']);
    assert.equal(fs.existsSync(path.join(dir, 'update.restart')), false);
    assert.equal(fs.existsSync(path.join(dir, 'crash.log')), false, 'a clean end takes the crash log away');
    assert.equal(execFileSync(exe, ['--version'], { encoding: 'utf8' }), 'Слогарь 1.3.7 сборка 62\n');
  });

  await t.test('unsupervised: the program starts the new build itself', async () => {
    placeProgram(exe);
    fs.rmSync(path.join(folder, NAME + '.old'));
    fs.rmSync(record);
    const single = await runUntilInstalled({ SLOGAR_NOSUPERVISE: '1' });
    assert.equal(await exited(single), 0);
    const started = readRecord(record);
    assert.deepEqual(started.args, ['--dir', dir]);
    assert.equal(started.env.SLOGAR_AFTER_UPDATE, '1');
    assert.equal(started.env.SLOGAR_CHILD, '');
    assert.equal(sha256(fs.readFileSync(path.join(folder, NAME + '.old'))), oldDigest);
  });
});
