// The whole program behind its main page: slogar_test_program, the real host
// and application core on a temporary data folder, with the fake recogniser,
// capture and installer (SLOGAR_FAKE_ASR), the fake model server as its
// brain, a recording xdg-open and the harness answering file dialogs. Every
// page method is called here at least once.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { startProgram, startXvfb, startBrowser, exited } = require('./harness.js');

const root = path.resolve(__dirname, '..', '..');

// Polls the async `fn` until it answers true.
async function untilAsync(fn) {
  while (!(await fn())) await new Promise((r) => setTimeout(r, 50));
}

// Polls `fn` until it returns something other than null.
async function until(fn) {
  for (;;) {
    const v = fn();
    if (v !== null) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
}
const PHRASES = ['Привет мир.', 'Вторая фраза.'];
const ANSWER = '- хлеб\n- молоко';

// Three seconds of noise as a 16 kHz mono WAV.
function writeWav(file) {
  const n = 48000;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(16000, 24);
  buf.writeUInt32LE(32000, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(i % 2 ? 8000 : -8000, 44 + i * 2);
  fs.writeFileSync(file, buf);
}

// The fake model server; resolves with { base, requests, stop }.
function startFakeLlm(answers) {
  const exe = process.env.SLOGAR_FAKE_LLM || path.join(root, 'build', 'asan', 'src', 'brain', 'fake-llm');
  const child = spawn(exe, ['--port', '0', ...answers], { stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  child.stderr.on('data', (d) => { printed += d; });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (base) => {
      resolve({ base, requests: () => printed, stop: () => child.kill() });
    });
  });
}

test('the program through its main page', { timeout: 240000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-program-'));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-outside-'));
  const bin = path.join(outside, 'bin');
  fs.mkdirSync(bin);
  const opened = path.join(outside, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const phrases = path.join(outside, 'phrases.txt');
  fs.writeFileSync(phrases, PHRASES.join('\n') + '\n');
  fs.mkdirSync(path.join(dir, 'records'));
  writeWav(path.join(dir, 'records', '2026-12-15_10-00-00.wav'));
  writeWav(path.join(dir, 'records', '2026-12-15_11-00-00.wav'));
  writeWav(path.join(outside, 'talk.wav'));
  fs.writeFileSync(path.join(outside, 'keys.json'), '{"ключ": "значение"}');

  const llm = await startFakeLlm([ANSWER]);
  fs.writeFileSync(path.join(dir, 'config.json'),
    JSON.stringify({ brain_mode: 'server', server_base: llm.base, server_model: 'm' }));

  const asked = [];
  let nextDialog = null;
  const { child, url } = await startProgram({
    dir,
    env: { SLOGAR_FAKE_ASR: phrases, PATH: bin + ':' + process.env.PATH },
    dialogs: (req) => { asked.push(req); const answer = nextDialog; nextDialog = null; return answer; },
  });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    llm.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  });
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof rpc === 'function');
  await page.evaluate(() => {
    window.__seen = [];
    const orig = window.__ev;
    window.__ev = (name, payload) => { window.__seen.push([name, payload]); return orig(name, payload); };
  });

  const call = (method, ...params) => page.evaluate(([m, p]) => rpc(m, ...p).then(
    (v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: String(e) })), [method, params]);
  const config = () => JSON.parse(fs.readFileSync(path.join(dir, 'config.json'), 'utf8'));
  const state = async () => (await call('ready')).ok;
  const clearSeen = () => page.evaluate(() => { window.__seen = []; });
  // Waits for an event `name` whose payload passes `pred` (a function of the
  // payload and `arg`); returns the payload.
  const waitEvent = async (name, pred, arg = null) => {
    const src = pred.toString();
    const h = await page.waitForFunction(([n, s, a]) => {
      const f = eval(s); // eslint-disable-line no-eval
      const hit = window.__seen.find((e) => e[0] === n && f(e[1], a));
      return hit ? hit[1] : null;
    }, [name, src, arg], { timeout: 60000 });
    return h.jsonValue();
  };
  const statusSeen = (text) => waitEvent('status', (p, a) => p.text.startsWith(a), text);
  const logHas = async (title) => (await call('logGet')).ok.some((e) => e.title === title);
  // Polls until `pred` holds for the state; returns that state.
  const waitState = async (pred) => {
    let s;
    await untilAsync(async () => pred(s = await state()));
    return s;
  };

  await t.test('ready gives the whole state', async () => {
    const s = await state();
    assert.equal(s.version, '1.3.6 · сборка 61');
    assert.equal(s.modelReady, true);
    assert.equal(s.offerDownload, false);
    assert.equal(s.brainLabel, 'сервер · m');
    assert.equal(s.hotkey, 'Ctrl+Space');
    assert.equal(s.records.length, 2);
  });

  await t.test('record inserts the phrases into the editor with blanks, then stops', async () => {
    await clearSeen();
    await call('editor', 'text', 'Начало', 6, 6);
    assert.deepEqual(await call('record', 'text'), { ok: null });
    await statusSeen('Запись — фразы вставляются по ходу речи');
    assert.equal((await state()).recording, true);
    const first = await waitEvent('setText', (p) => p.id === 'text' && p.follow);
    assert.equal(first.text, 'Начало ' + PHRASES[0]);
    assert.equal(first.selStart, first.text.length);
    await call('record', 'text');
    await statusSeen('Готово — текст вставлен');
    assert.equal((await state()).recording, false);
  });

  await t.test('the dictaphone writes a recording, pauses and logs', async () => {
    assert.deepEqual(await call('setMode', 'dictaphone'), { ok: null });
    assert.equal(config().mode, 'dictaphone');
    await clearSeen();
    await call('record', 'dictaphone');
    await waitEvent('setText', (p) => p.id === 'dictaphone' && p.text === '');
    await call('pause');
    assert.equal((await state()).paused, true);
    await call('pause');
    assert.equal((await state()).paused, false);
    assert.ok(await logHas('Диктофон: запись начата'));
    await page.waitForTimeout(3000);
    await call('record', 'dictaphone');
    assert.ok(await logHas('Диктофон: запись остановлена'));
    await waitState((s) => !s.busy && !s.recording);
    assert.equal(fs.readdirSync(path.join(dir, 'records')).length, 3);
  });

  await t.test('setMode keeps the mode on an unknown name', async () => {
    await call('setMode', 'chat');
    assert.equal(config().mode, 'chat');
    await call('setMode', 'pdf');
    assert.equal(config().mode, 'chat');
    await call('setMode', 'dictation');
  });

  await t.test('a brain command replaces the text and undo puts it back', async () => {
    await clearSeen();
    await call('editor', 'text', 'Купить хлеб и молоко.', 0, 0);
    assert.deepEqual(await call('command', 'сделай списком', true, 'text'), { ok: null });
    const replaced = await waitEvent('setText', (p, a) => p.id === 'text' && p.text === a, ANSWER);
    assert.equal(replaced.selEnd - replaced.selStart, ANSWER.length);
    await until(() => (llm.requests().includes('Купить хлеб и молоко.') ? true : null));
    assert.match(llm.requests(), /Команда пользователя к тексту: сделай списком\./);
    assert.match(llm.requests(), /"enable_thinking":\s*false/);
    assert.ok(await logHas('Мозг «сделай списком»'));
    const line = (await call('logGet')).ok.find((e) => e.title === 'Мозг «сделай списком»');
    assert.equal(line.detail, 'сервер · m · 21 зн.');
    const s = await state();
    assert.equal(s.canUndo, true);
    assert.equal(s.lastCommand, 'сделай списком');
    assert.ok(s.history.some((h) => h.text === 'сделай списком'));
    await clearSeen();
    await call('undo');
    await waitEvent('setText', (p) => p.id === 'text' && p.text === 'Купить хлеб и молоко.');
  });

  await t.test('pin, continue and clearField', async () => {
    await call('pin', 'сделай списком', true);
    assert.ok((await state()).history.find((h) => h.text === 'сделай списком').pinned);
    await call('pin', 'сделай списком', false);
    assert.ok(!(await state()).history.find((h) => h.text === 'сделай списком').pinned);
    await call('continue');
    assert.ok(await logHas('Мозг «Продолжай»'));
    await waitState((s) => !s.busy);
    await clearSeen();
    await call('editor', 'text', 'лишнее', 0, 0);
    await call('clearField', 'text');
    await waitEvent('setText', (p) => p.id === 'text' && p.text === '');
  });

  await t.test('chat: send and clear', async () => {
    await call('sendChat', 'Привет');
    await waitState((s) => s.chat.length === 2 && !s.busy);
    const chat = (await state()).chat;
    assert.deepEqual(chat.map((m) => m.role), ['user', 'assistant']);
    assert.equal(chat[1].content, ANSWER);
    await call('clearChat');
    assert.deepEqual((await state()).chat, []);
  });

  await t.test('window switches are saved', async () => {
    const cases = [['setOnTop', true, 'on_top', true], ['setWordReview', true, 'word_review', true],
      ['setDocContextCloud', true, 'doc_context_cloud', true], ['setWordDirect', false, 'no_word_com', true],
      ['setWordDirect', true, 'no_word_com', false], ['setDebug', true, 'debug_raw', true]];
    for (const [method, on, key, want] of cases) {
      assert.deepEqual(await call(method, on), { ok: null }, method);
      assert.equal(config()[key], want, method);
    }
    const s = await state();
    assert.equal(s.onTop, true);
    assert.equal(s.wordDirect, true);
  });

  await t.test('the request log', async () => {
    await call('sendChat', 'Ещё');
    await waitState((s) => s.chat.length === 2 && !s.busy);
    const got = (await call('debugGet')).ok;
    assert.equal(got.on, true);
    assert.ok(got.items.length >= 1);
    await call('debugClear');
    assert.deepEqual((await call('debugGet')).ok.items, []);
    await call('setDebug', false);
    await call('clearChat');
  });

  await t.test('clipboard: line ends come back as LF', async () => {
    assert.deepEqual(await call('copy', 'а\nб\r\nв'), { ok: null });
    assert.deepEqual(await call('clipboardText'), { ok: 'а\nб\nв' });
  });

  await t.test('openFolder opens only folders of the data folder', async () => {
    assert.deepEqual(await call('openFolder', ''), { ok: null });
    assert.deepEqual(await call('openFolder', 'records'), { ok: null });
    assert.deepEqual(await call('openFolder', '..'), { err: 'папка не найдена' });
    assert.deepEqual(await call('openFolder', outside), { err: 'папка не найдена' });
    const lines = await until(() => {
      const l = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim().split('\n') : [];
      return l.length >= 2 ? l : null;
    });
    assert.deepEqual(lines.map((l) => path.relative(dir, l)), ['', 'records']);
  });

  await t.test('windows not built yet answer null', async () => {
    for (const m of ['openSettings', 'openLog', 'openDebugger', 'updateInstall', 'updateLater', 'cancelDownload']) {
      assert.deepEqual(await call(m, 'brain'), { ok: null }, m);
    }
  });

  await t.test('prefs', async () => {
    assert.deepEqual(await call('prefs'), { ok: null });
    await call('prefSet', 'split', '0.4');
    await call('prefSet', '', 'x');
    assert.deepEqual(await call('prefs'), { ok: { split: '0.4' } });
    assert.deepEqual(config().prefs, { split: '0.4' });
  });

  await t.test('updateCheck and install report', async () => {
    await clearSeen();
    await call('updateCheck');
    await statusSeen('Проверяю обновления на сайте…');
    await statusSeen('Проверка обновлений: обновления не настроены');
    await call('install');
    await statusSeen('Скачиваю пакет распознавания');
    await untilAsync(() => logHas('Пакет распознавания скачан'));
  });

  await t.test('file dialogs go to the harness', async () => {
    nextDialog = path.join(outside, 'keys.json');
    assert.deepEqual(await call('pickFile'), { ok: '{"ключ": "значение"}' });
    assert.equal(asked.at(-1).title, 'Выбрать файл');
    assert.deepEqual(asked.at(-1).filters, [{ name: 'JSON (*.json)', pattern: '*.json' }, { name: 'Все файлы', pattern: '*.*' }]);
    assert.deepEqual(await call('pickFile'), { ok: '' });
    const media = path.join(outside, 'talk.wav');
    nextDialog = media;
    assert.deepEqual(await call('pickMediaFile'), { ok: media });
    assert.equal(asked.at(-1).title, 'Аудио или видео для расшифровки');
    assert.deepEqual(await call('pickAudioFile'), { ok: '' });
    assert.equal(asked.at(-1).title, 'Выбрать аудиофайл');
  });

  await t.test('export writes through a save dialog', async () => {
    const before = asked.length;
    assert.deepEqual(await call('export', 'pdf', 'x', 'Lora', 12), { ok: null });
    assert.equal(asked.length, before);
    nextDialog = path.join(outside, 'Заметка');
    await clearSeen();
    assert.deepEqual(await call('export', 'md', '# Заголовок\n\nТекст', 'Lora', 12.7), { ok: null });
    const req = asked.at(-1);
    assert.equal(req.op, 'saveFile');
    assert.equal(req.title, 'Сохранить');
    assert.match(req.name, /^Слогарь \d{4}-\d\d-\d\d \d\d-\d\d\.md$/);
    assert.equal(req.ext, 'md');
    // The Markdown writer ends the file with a line end.
    assert.equal(fs.readFileSync(path.join(outside, 'Заметка.md'), 'utf8'), '# Заголовок\n\nТекст\n');
    assert.equal(fs.statSync(path.join(outside, 'Заметка.md')).mode & 0o777, 0o644);
    await statusSeen('Сохранено: ');

    // A Word document that real readers take, in the page's font and size.
    const doc = path.join(outside, 'doc.docx');
    nextDialog = doc;
    await clearSeen();
    await call('export', 'docx', '# Заголовок\n- пункт\n| a | b |\n**жирный**', 'Lora', 12.7);
    await statusSeen('Сохранено: ' + doc);
    assert.equal(fs.statSync(doc).mode & 0o777, 0o644);
    execFileSync('/usr/bin/python3', [path.join(root, 'tests', 'docx', 'check_docx.py'), 'check', doc]);
    const styles = execFileSync('unzip', ['-p', doc, 'word/styles.xml'], { encoding: 'utf8' });
    assert.match(styles, /<w:rFonts w:ascii="Lora" w:hAnsi="Lora" w:cs="Lora"\/><w:sz w:val="24"\/>/);

    // Plain text as the page sends it.
    nextDialog = path.join(outside, 'plain.txt');
    await call('export', 'txt', 'a\r\n**b**', '', 0);
    assert.equal(fs.readFileSync(path.join(outside, 'plain.txt'), 'utf8'), 'a\r\n**b**');

    // Cancelled, or a folder that cannot hold the file: nothing is written.
    const files = fs.readdirSync(outside).length;
    await call('export', 'docx', 'x', 'Lora', 12);
    assert.equal(fs.readdirSync(outside).length, files);
    nextDialog = path.join(outside, 'Заметка.md', 'doc.docx');
    await clearSeen();
    await call('export', 'docx', 'x', 'Lora', 12);
    await statusSeen('Не сохранил: ');
    assert.equal(fs.readdirSync(outside).length, files);
  });

  await t.test('transcribe and import fill the dictaphone editor', async () => {
    const rec = path.join(dir, 'records', '2026-12-15_10-00-00.wav');
    await clearSeen();
    assert.deepEqual(await call('transcribe', rec), { ok: null });
    assert.equal(config().mode, 'dictaphone');
    const got = await waitEvent('setText', (p) => p.id === 'dictaphone' && p.text !== '');
    assert.ok(PHRASES.some((ph) => got.text.includes(ph)), got.text);
    assert.ok(await logHas('Расшифровка записи'));
    await waitState((s) => !s.busy);
    // The transcript is kept beside its recording.
    const kept = JSON.parse(fs.readFileSync(rec.replace(/\.wav$/, '.json'), 'utf8'));
    assert.ok(kept.segments.length > 0);
    assert.ok(got.text.startsWith(kept.segments[0].text), got.text);
    const count = fs.readdirSync(path.join(dir, 'records')).length;
    await call('transcribe', path.join(outside, 'talk.wav'));  // not a recording: ignored
    await clearSeen();
    await call('importMedia', path.join(outside, 'talk.wav'));
    await waitEvent('setText', (p) => p.id === 'dictaphone' && p.text !== '');
    await waitState((s) => !s.busy);
    // The new recording and its transcript.
    const names = fs.readdirSync(path.join(dir, 'records'));
    assert.equal(names.length, count + 2);
    assert.equal(names.filter((n) => n.endsWith('_talk.wav') || n.endsWith('_talk.json')).length, 2);
    assert.ok(await logHas('Импорт аудио / видео'));
  });

  await t.test('exportSubtitles writes a transcribed record\'s cues', async () => {
    const rec = path.join(dir, 'records', '2026-12-15_10-00-00.wav');
    const kept = JSON.parse(fs.readFileSync(rec.replace(/\.wav$/, '.json'), 'utf8'));
    const before = asked.length;
    // Not a recording, or no such format: nothing asked, nothing said.
    await clearSeen();
    assert.deepEqual(await call('exportSubtitles', path.join(outside, 'talk.wav'), 'srt'), { ok: null });
    assert.deepEqual(await call('exportSubtitles', rec, 'ass'), { ok: null });
    assert.equal(asked.length, before);
    // A record never transcribed.
    assert.deepEqual(await call('exportSubtitles', path.join(dir, 'records', '2026-12-15_11-00-00.wav'), 'vtt'), { ok: null });
    const warned = await statusSeen('У записи нет расшифровки');
    assert.deepEqual([warned.text, warned.kind], ['У записи нет расшифровки — сначала «Расшифровать»', 'warn']);
    assert.equal(asked.length, before);

    nextDialog = path.join(outside, 'Субтитры');
    await clearSeen();
    assert.deepEqual(await call('exportSubtitles', rec, 'srt'), { ok: null });
    const req = asked.at(-1);
    assert.deepEqual([req.op, req.title, req.name, req.ext, req.filters],
      ['saveFile', 'Сохранить субтитры', '2026-12-15_10-00-00.srt', 'srt', [{ name: 'Субтитры SRT (*.srt)', pattern: '*.srt' }]]);
    const srt = fs.readFileSync(path.join(outside, 'Субтитры.srt'), 'utf8');
    assert.equal(fs.statSync(path.join(outside, 'Субтитры.srt')).mode & 0o777, 0o644);
    assert.ok(srt.startsWith('\uFEFF1\r\n00:00:00,000 --> '), srt);
    assert.ok(srt.includes(kept.segments[0].text.split(' ')[0]), srt);
    await statusSeen('Сохранено: ' + path.join(outside, 'Субтитры.srt'));

    nextDialog = path.join(outside, 'cues.VTT');
    await call('exportSubtitles', rec, 'vtt');
    assert.deepEqual(asked.at(-1).filters, [{ name: 'Субтитры WebVTT (*.vtt)', pattern: '*.vtt' }]);
    assert.match(fs.readFileSync(path.join(outside, 'cues.VTT'), 'utf8'), /^WEBVTT\n\n00:00:00\.000 --> /);
    // Cancelled: nothing written.
    const files = fs.readdirSync(outside).length;
    await call('exportSubtitles', rec, 'vtt');
    assert.equal(fs.readdirSync(outside).length, files);
    // A folder that is not there.
    nextDialog = path.join(outside, 'нет', 'x.srt');
    await clearSeen();
    await call('exportSubtitles', rec, 'srt');
    await statusSeen('Не сохранил: ');
  });

  await t.test('deleteRecord removes recordings only', async () => {
    const rec = path.join(dir, 'records', '2026-12-15_10-00-00.wav');
    assert.ok(fs.existsSync(rec.replace(/\.wav$/, '.json')));
    await call('deleteRecord', path.join(outside, 'talk.wav'));
    assert.ok(fs.existsSync(path.join(outside, 'talk.wav')));
    await call('deleteRecord', path.join(dir, 'records', '..', 'config.json'));
    assert.ok(fs.existsSync(path.join(dir, 'config.json')));
    await call('deleteRecord', rec);
    assert.ok(!fs.existsSync(rec));
    assert.ok(!fs.existsSync(rec.replace(/\.wav$/, '.json')));  // its transcript goes with it
    assert.ok(await logHas('Запись удалена'));
    assert.ok(!(await state()).records.some((r) => r.path === rec));
  });

  await t.test('setDiarize and sendToWord', async () => {
    // The fake installer has no speaker package to give.
    await clearSeen();
    assert.deepEqual(await call('setDiarize', true), { ok: null });
    await statusSeen('Пакет разметки не скачался: пакет разметки говорящих не скачан');
    assert.equal(config().diarize_enabled, false);
    await call('setDiarize', false);
    assert.equal(config().diarize_enabled, false);
    await clearSeen();
    await call('sendToWord', 'текст');
    await statusSeen('В Word не отправилось: ');
  });

  await t.test('quit ends the program cleanly', async () => {
    await page.evaluate(() => { rpc('quit'); });
    assert.equal(await exited(child), 0);
  });
});

test('the main window under X: its first place, minimum, icon, zoom and theme; its place survives a crash', { timeout: 120000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-window-'));
  const xvfb = await startXvfb();
  t.after(() => {
    xvfb.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const env = { ...process.env, DISPLAY: xvfb.display };
  const x = (exe, ...args) => execFileSync(exe, args, { env, encoding: 'utf8' });
  const configFile = path.join(dir, 'config.json');
  const config = () => JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const start = async (settings) => {
    fs.writeFileSync(configFile, JSON.stringify(settings));
    const program = await startProgram({ dir, display: xvfb.display, shipped: true });
    t.after(() => { if (program.child.exitCode === null) program.child.kill('SIGKILL'); });
    return program;
  };
  // The program's window as the X server sees it.
  const look = async (lines) => {
    const id = x('xwininfo', '-root', '-children').match(/(0x[0-9a-f]+) "Слогарь"/)[1];
    const info = x('xwininfo', '-id', id);
    const num = (label) => Number(info.match(new RegExp(label + ':\\s+(-?\\d+)'))[1]);
    const props = x('xprop', '-id', id, 'WM_NORMAL_HINTS', '_GTK_THEME_VARIANT', '_NET_WM_ICON');
    const viewport = await until(() => lines.find((l) => l.op === 'viewport') || null);
    return {
      id,
      rect: [num('Absolute upper-left X'), num('Absolute upper-left Y'), num('Width'), num('Height')],
      min: (props.match(/program specified minimum size: (\d+ by \d+)/) || [])[1],
      variant: (props.match(/_GTK_THEME_VARIANT\(UTF8_STRING\) = "(\w+)"/) || [])[1] || null,
      icon: /_NET_WM_ICON\(CARDINAL\) =\s+Icon \(64 x 64\)/.test(props),
      zoom: Math.round((100 * num('Width')) / viewport.width),
    };
  };
  const place = () => config().windows && config().windows.main;

  // A first start: a 560 × 700 client in the middle of the 1280 × 1024 screen.
  let { child, lines } = await start({ theme: 'dark', zoom: 150 });
  const first = await look(lines);
  assert.deepEqual({ ...first, id: null }, { id: null, rect: [360, 162, 560, 700], min: '480 by 560', variant: 'dark', icon: true, zoom: 150 });
  // Moved, then killed: the place was kept as the move ended.
  x('/usr/bin/python3', path.join(__dirname, 'xwindow.py'), 'move', first.id, '100', '120');
  await until(() => (place() && place().x === 100 && place().y === 120 ? true : null));
  child.kill('SIGKILL');
  await exited(child);
  assert.deepEqual(place(), { x: 100, y: 120, w: 560, h: 700 });

  // A remembered place; a light theme; a zoom out of range counts as 100.
  const kept = { x: 30, y: 40, w: 800, h: 600, max: false };
  ({ child, lines } = await start({ ...config(), theme: 'light', zoom: 400, windows: { main: kept } }));
  const again = await look(lines);
  assert.deepEqual([again.rect, again.variant, again.zoom], [[30, 40, 800, 600], null, 100]);
  child.kill('SIGTERM');
  assert.equal(await exited(child), 0);
  assert.deepEqual(config().windows.main, kept);
});

// Resolves with the first line `child` prints on its standard output that
// passes `pred`.
function lineOf(child, pred = () => true) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    child.once('exit', (code) => reject(new Error('exited with ' + code)));
    rl.on('line', (line) => {
      if (pred(line)) {
        rl.close();
        resolve(line);
      }
    });
  });
}

test('with the system theme the title bar follows the desktop\'s colour scheme', { timeout: 120000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-theme-'));
  const xvfb = await startXvfb();
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = (await lineOf(bus)).trim();
  const portal = spawn('/usr/bin/python3', [path.join(__dirname, 'fake_portal.py'), 'dark'], {
    stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
  await lineOf(portal, (l) => l === 'ready');
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ theme: '' }));
  const { child } = await startProgram({ dir, display: xvfb.display, env: { DBUS_SESSION_BUS_ADDRESS: address } });
  t.after(async () => {
    if (child.exitCode === null) child.kill('SIGKILL');
    portal.kill();
    bus.kill();
    xvfb.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const env = { ...process.env, DISPLAY: xvfb.display };
  const id = execFileSync('xwininfo', ['-root', '-children'], { env, encoding: 'utf8' }).match(/(0x[0-9a-f]+) "Слогарь"/)[1];
  const variant = () => {
    const m = execFileSync('xprop', ['-id', id, '_GTK_THEME_VARIANT'], { env, encoding: 'utf8' }).match(/= "(\w+)"/);
    return m ? m[1] : 'light';
  };
  assert.equal(variant(), 'dark');
  for (const scheme of ['light', 'dark']) {
    portal.stdin.write(scheme + '\n');
    await until(() => (variant() === scheme ? true : null));
  }
  child.kill('SIGTERM');
  assert.equal(await exited(child), 0);
});

// pactl against the test sound server; resolves with its output.
function pactl(...args) {
  return new Promise((resolve, reject) => {
    const p = spawn('pactl', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.once('error', reject);
    p.once('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error('pactl ' + args[0] + ': ' + code))));
  });
}

function run(exe, args) {
  return new Promise((resolve, reject) => {
    const p = spawn(exe, args, { stdio: 'inherit' });
    p.once('error', reject);
    p.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(exe + ' exited with ' + code))));
  });
}

// The real pieces: the test sound server's microphone hears espeak-ng speech,
// the stand-in speech package is installed, nothing is faked.
test('speech from a microphone reaches the editor', {
  timeout: 180000,
  skip: process.env.PULSE_SERVER ? false : 'no test sound server (scripts/test starts one)',
}, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slogar-speech-'));
  const speech = path.join(dir, 'speech.wav');
  await run('espeak-ng', ['-v', 'ru', '-w', speech, 'Привет, мир. Как у тебя дела?']);
  const modules = [
    await pactl('load-module', 'module-null-sink', 'sink_name=speechfeed', 'rate=16000', 'channels=1'),
    await pactl('load-module', 'module-remap-source', 'source_name=speechmic', 'master=speechfeed.monitor',
      'source_properties=device.description=Речь'),
  ];
  const ort = path.join(dir, 'ort');
  fs.mkdirSync(ort);
  fs.symlinkSync(process.env.SLOGAR_ORT_LIBRARY, path.join(ort, path.basename(process.env.SLOGAR_ORT_LIBRARY)));
  fs.symlinkSync(path.join(root, 'build', 'asan', 'fixtures', 'rnnt', 'tiny'), path.join(dir, 'gigaam'));
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ mic_device: 'Речь' }));

  const { child, url } = await startProgram({ dir, shipped: true });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    for (const m of modules.reverse()) await pactl('unload-module', m).catch(() => {});
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Готово — поставьте'),
    null, { timeout: 120000 });
  await page.evaluate(() => {
    window.__seen = [];
    const orig = window.__ev;
    window.__ev = (name, payload) => { window.__seen.push([name, payload]); return orig(name, payload); };
  });
  const say = () => run('paplay', ['-d', 'speechfeed', speech]);
  const inserted = (id) => page.waitForFunction((i) => window.__seen.some((e) => e[0] === 'setText' && e[1].id === i && e[1].text),
    id, { timeout: 60000 });

  await page.evaluate(() => rpc('record', 'text'));
  await say();
  await say();
  await inserted('text');
  await page.evaluate(() => rpc('record', 'text'));

  await page.evaluate(() => rpc('setMode', 'dictaphone'));
  await page.evaluate(() => rpc('record', 'dictaphone'));
  await say();
  await say();
  await page.evaluate(() => rpc('record', 'dictaphone'));
  const records = fs.readdirSync(path.join(dir, 'records')).filter((n) => n.endsWith('.wav'));
  assert.equal(records.length, 1);
  assert.ok(fs.statSync(path.join(dir, 'records', records[0])).size > 44 + 32000, 'at least a second of sound');

  await page.evaluate(() => { rpc('quit'); });
  assert.equal(await exited(child), 0);
});
