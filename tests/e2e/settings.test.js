// The settings dialogs against the real program (windowless: each dialog's
// page is announced on the control channel and opened in a new tab), used
// through their controls: saving writes config.json, reopening shows what
// was saved, and a stored key never reaches a page, neither in a bridge frame
// nor in the page itself.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { startProgram, startBrowser } = require('./harness.js');

const KEY = 'srv-e2e-secret-key-7788';
const PAGES = ['brain', 'dictation', 'chips', 'prompts', 'view'];
const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'screenshots');

// A private session bus with an unlocked keyring, so that keys are stored
// as the desktop stores them; null when the daemons are missing.
async function startKeyring(root) {
  const run = path.join(root, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  fs.writeFileSync(path.join(root, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${root}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`);
  const env = { HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: run, PATH: '/usr/bin:/bin' };
  fs.mkdirSync(env.HOME);
  const bus = spawn('dbus-daemon', ['--nofork', '--print-address=1', '--config-file=' + path.join(root, 'bus.conf')],
    { stdio: ['ignore', 'pipe', 'ignore'], env });
  const address = await new Promise((resolve) => {
    bus.once('error', () => resolve(null));
    readline.createInterface({ input: bus.stdout }).once('line', resolve);
  });
  if (!address) return null;
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { stdio: ['pipe', 'ignore', 'ignore'], env });
  keyring.on('error', () => {});
  keyring.stdin.end('проверка');
  return { env, stop: () => { keyring.kill(); bus.kill(); } };
}

test('the settings dialogs with the real program', { timeout: 180000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-settings-'));
  const data = path.join(root, 'data');
  fs.mkdirSync(data);
  const phrases = path.join(root, 'phrases.txt');
  fs.writeFileSync(phrases, 'Раз.\n');
  const keyring = await startKeyring(root);
  const env = Object.assign({ SLOGAR_FAKE_ASR: phrases, XDG_CONFIG_HOME: path.join(root, 'config') }, keyring ? keyring.env : {});
  const { child, url, lines } = await startProgram({ dir: data, env });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    if (keyring) keyring.stop();
    fs.rmSync(root, { recursive: true, force: true });
  });

  // Every bridge frame the host sent to a page (the page sends a key the
  // user types, once).
  const frames = [];
  const watch = (page) => page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => frames.push(String(f.payload)));
  });
  const main = await browser.context.newPage();
  watch(main);
  await main.goto(url);
  await main.waitForFunction(() => !['Загружаюсь…', ''].includes(document.getElementById('status-text').textContent));

  const opened = [];
  // Opens the settings page `kind` from the main page; the new tab once its
  // form is drawn.
  async function open(kind) {
    const before = lines.filter((l) => l.op === 'navigate' && l.view === kind).length;
    await main.evaluate((k) => rpc('openSettings', k), kind);
    let line;
    while (!(line = lines.filter((l) => l.op === 'navigate' && l.view === kind)[before])) await main.waitForTimeout(50);
    const page = await browser.context.newPage();
    watch(page);
    await page.goto(line.url);
    await page.waitForFunction(() => document.getElementById('body').children.length > 0);
    opened.push(page);
    return page;
  }
  // config.json as it is now ({} before its first save).
  const config = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(data, 'config.json'), 'utf8'));
    } catch {
      return {};
    }
  };
  const save = (page) => page.getByRole('button', { name: 'Сохранить', exact: true }).click();
  // Waits until config.json passes `pred`; returns it.
  const waitConfig = async (pred) => {
    for (;;) {
      const cfg = config();
      if (pred(cfg)) return cfg;
      await main.waitForTimeout(50);
    }
  };

  await t.test('each dialog opens with its title', async () => {
    for (const kind of PAGES) {
      const page = await open(kind);
      assert.equal(await page.title(), { brain: 'Мозг и нейронки', dictation: 'Диктовка', chips: 'Команды на кнопках', prompts: 'Промпты нейронке', view: 'Вид' }[kind]);
    }
  });

  await t.test('the brain page saves a server and its key, and shows the key masked again', async () => {
    const page = await open('brain');
    await page.getByRole('button', { name: 'Свой сервер' }).click();
    await page.locator('#server-base').fill('http://127.0.0.1:9/v1');
    await page.locator('#server-model').fill('e2e-model');
    await page.locator('#server-key').fill(KEY);
    await save(page);
    const cfg = await waitConfig((c) => c.server_base === 'http://127.0.0.1:9/v1');
    assert.equal(cfg.brain_mode, 'server');
    assert.equal(cfg.server_model, 'e2e-model');
    if (keyring) assert.match(String(cfg.server_key), /^secret:/, 'the key is in the keyring');
    assert.ok(!fs.readFileSync(path.join(data, 'config.json'), 'utf8').includes(KEY), 'no key in the file');

    const again = await open('brain');
    assert.equal(await again.locator('#server-base').inputValue(), 'http://127.0.0.1:9/v1');
    assert.equal(await again.locator('#server-key').inputValue(), '***7788');
    assert.equal(await again.locator('#section-server').isVisible(), true);
    // Saved again untouched, the mask keeps the key.
    await again.locator('#server-model').fill('e2e-model-2');
    await save(again);
    await waitConfig((c) => c.server_model === 'e2e-model-2');
    const reopened = await open('brain');
    assert.equal(await reopened.locator('#server-key').inputValue(), '***7788');
  });

  await t.test('the other pages save what they show', async () => {
    const view = await open('view');
    await view.locator('#theme').selectOption('dark');
    await view.locator('#zoom').selectOption('125');
    await save(view);
    await waitConfig((c) => c.zoom === 125);
    const dictation = await open('dictation');
    await dictation.getByRole('checkbox', { name: 'Диктовать, пока зажато сочетание' }).check();
    await save(dictation);
    await waitConfig((c) => c.hotkey_hold === true);
    const prompts = await open('prompts');
    await prompts.locator('#prompt-system').fill('Пиши кратко.');
    await save(prompts);
    const cfg = await waitConfig((c) => c.prompt_system === 'Пиши кратко.');
    assert.equal(cfg.theme, 'dark');
    assert.equal(cfg.zoom, 125);
    assert.equal(cfg.hotkey_hold, true);
    await main.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    const back = await open('dictation');
    assert.equal(await back.getByRole('checkbox', { name: 'Диктовать, пока зажато сочетание' }).isChecked(), true);
  });

  await t.test('no stored key in any frame to a page, nor in a page', async () => {
    for (const f of frames) assert.ok(!f.includes(KEY), 'a frame holds the key');
    for (const page of [main, ...opened]) assert.ok(!(await page.content()).includes(KEY));
  });

  await t.test('screenshots', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const kind of PAGES) {
      const page = await open(kind);
      await page.setViewportSize({ width: 600, height: { brain: 560, dictation: 560, chips: 520, prompts: 560, view: 460 }[kind] });
      for (const theme of ['light', 'dark']) {
        await page.evaluate((th) => window.__look({ theme: th, contrast: false }), theme);
        await page.screenshot({ path: path.join(SHOTS, `settings-${kind}-${theme}.png`), fullPage: true });
      }
    }
  });
});
