// Tests of the main page in jsdom against a scripted host.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const read = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');
const HTML = read('index.html').replace(/<script[^>]*><\/script>/g, '').replace(/<link[^>]*>/g, '');
const SOURCES = ['icons.js', 'common.js', 'rich.js', 'app.js'].map(read);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// An answer that waits until the test gives it with answer(method, result).
const HOLD = Symbol('hold');

// The page with a host that records every call and answers from `answers`
// (a value or a function of the params per method, or HOLD).
async function page(state = {}, answers = {}) {
  const dom = new JSDOM(HTML, { runScripts: 'dangerously', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const held = {};
  const replies = Object.assign({ ready: state, prefs: null }, answers);
  w.chrome = {
    webview: {
      postMessage(text) {
        const msg = JSON.parse(text);
        calls.push([msg.method, ...msg.params]);
        const reply = replies[msg.method];
        if (reply === HOLD) {
          held[msg.method] = msg.id;
          return;
        }
        const result = typeof reply === 'function' ? reply(...msg.params) : reply;
        setTimeout(() => w.__rpcDone(msg.id, result === undefined ? null : result, null), 0);
      },
    },
  };
  w.console.error = () => {};
  for (const src of SOURCES) w.eval(src);
  await settle();
  await settle();
  const $ = (id) => w.document.getElementById(id);
  const answer = (method, result) => w.__rpcDone(held[method], result, null);
  return { w, d: w.document, $, calls, answer, named: (m) => calls.filter((c) => c[0] === m) };
}

const RECORDS = [
  { path: '/d/records/2026-12-15_10-00-00.wav', name: '2026-12-15_10-00-00', seconds: 12.4, bytes: 396844 },
  { path: '/d/records/2026-12-14_09-00-00.wav', name: '2026-12-14_09-00-00', seconds: 75, bytes: 2400044 },
];

test('start asks for prefs and state, then draws the state', async () => {
  const p = await page({ mode: 'dictaphone', records: RECORDS, recordsDir: '/d/records',
    status: { text: 'Готово', kind: 'ok' }, brainOn: true, brainKind: 'облако', brainModel: 'gemini-2.5-flash' });
  assert.deepEqual(p.calls.map((c) => c[0]).slice(0, 2), ['prefs', 'ready']);
  assert.equal(p.$('page-dictaphone').hidden, false);
  assert.equal(p.$('page-text').hidden, true);
  assert.equal(p.$('tab-dictaphone').getAttribute('aria-selected'), 'true');
  assert.equal(p.$('status-text').textContent, 'Готово');
  assert.equal(p.$('status-dot').className, 'dot ok');
  assert.equal(p.$('brain-label').textContent, 'Мозг: облако · gemini-2.5-flash');
  const rows = [...p.d.querySelectorAll('.record')].map((r) => [...r.children].map((c) => c.textContent));
  assert.deepEqual(rows, [['2026-12-15_10-00-00', '0:12', '0.4 МБ'], ['2026-12-14_09-00-00', '1:15', '2.4 МБ']]);
  assert.equal(p.$('records-dir').textContent, '/d/records');
});

test('a recording tick updates the timer and the live row only', async () => {
  const p = await page({ mode: 'dictaphone', records: RECORDS, chat: [{ role: 'user', content: 'привет' }] });
  p.w.__ev('state', { recording: true, recSeconds: 65.7, paused: false, busy: false, liveRecord: RECORDS[0].name, records: RECORDS });
  assert.match(p.$('rec-dictaphone').textContent, /Стоп 1:05/);
  const live = p.d.querySelector('.record.live');
  assert.equal(live.querySelector('.rec-len').textContent, '1:05');
  assert.equal(live.querySelector('.rec-size').textContent, '2.1 МБ');
  assert.equal(p.d.querySelectorAll('.bubble').length, 1, 'the chat stays as it was');
  assert.equal(p.$('tab-dictation').disabled, true, 'other tabs are locked while recording');
});

test('the record being written cannot be deleted by button, key or menu', async () => {
  const p = await page({ mode: 'dictaphone', records: RECORDS, recording: true, liveRecord: RECORDS[0].name });
  p.d.querySelector('.record').click();
  assert.equal(p.$('delete').disabled, true);
  p.$('records').dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
  assert.equal(p.d.querySelector('.dialog'), null);
  p.d.querySelector('.record').dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  const items = [...p.d.querySelectorAll('.ctx-item')];
  const del = items.find((i) => i.textContent.startsWith('Удалить'));
  assert.equal(del.getAttribute('aria-disabled'), 'true');

  // Another record can be deleted after confirmation.
  p.w.closeMenu();
  p.d.querySelectorAll('.record')[1].click();
  assert.equal(p.$('delete').disabled, false);
  p.$('delete').click();
  const dialog = p.d.querySelector('.dialog');
  assert.equal(dialog.querySelector('b').textContent, RECORDS[1].name + '.wav');
  dialog.querySelector('button.primary').click();
  await settle();
  assert.deepEqual(p.named('deleteRecord'), [['deleteRecord', RECORDS[1].path]]);
});

test('export of an empty editor warns and calls nothing; txt sends plain text', async () => {
  const p = await page({ mode: 'dictation' });
  p.d.querySelector('[data-action="export-docx"]').click();
  assert.equal(p.$('status-text').textContent, 'Нечего сохранять');
  assert.deepEqual(p.named('export'), []);
  p.w.__ev('setText', { id: 'text', text: '# Список\n- **хлеб**', selStart: 0, selEnd: 0 });
  p.d.querySelector('[data-action="export-txt"]').click();
  p.d.querySelector('[data-action="export-md"]').click();
  await settle();
  assert.deepEqual(p.named('export'), [
    ['export', 'txt', p.w.rich.plain('# Список\n- **хлеб**'), '', 0],
    ['export', 'md', '# Список\n- **хлеб**', '', 0],
  ]);
});

test('subtitles of the selected record from its row menu and from "Файл" on the dictaphone tab', async () => {
  const tip = 'По расшифровке записи — правки в окне в субтитры не попадают';
  const p = await page({ mode: 'dictaphone', records: RECORDS });
  const fileItems = () => [...p.d.querySelectorAll('[data-menu="file"] [data-action]')].filter((i) => !i.hidden)
    .map((i) => i.dataset.action);
  assert.deepEqual(fileItems().slice(0, 3), ['export-docx', 'export-md', 'export-txt'], 'no record selected yet');
  p.d.querySelectorAll('.record')[1].click();
  assert.deepEqual(fileItems().slice(0, 5), ['export-docx', 'export-md', 'export-txt', 'export-srt', 'export-vtt']);
  const srt = p.d.querySelector('[data-action="export-srt"]');
  assert.equal(srt.textContent, 'Субтитры (.srt)…');
  assert.equal(srt.title, tip);
  // The keyboard walks past hidden items only.
  p.$('menu-file').dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
  for (let i = 0; i < 3; i++)
    p.d.activeElement.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
  assert.equal(p.d.activeElement, srt);
  srt.click();
  p.d.querySelector('[data-action="export-vtt"]').click();

  // The row's menu selects the row it was opened on.
  p.d.querySelector('.record').dispatchEvent(new p.w.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  const labels = [...p.d.querySelectorAll('.ctx-item')].map((i) => i.querySelector('.ctx-label').textContent);
  assert.deepEqual(labels.slice(0, 3), ['Расшифровать', 'Субтитры (.srt)…', 'Субтитры (.vtt)…']);
  const vtt = [...p.d.querySelectorAll('.ctx-item')][2];
  assert.equal(vtt.title, tip);
  vtt.click();
  await settle();
  assert.deepEqual(p.named('exportSubtitles'), [
    ['exportSubtitles', RECORDS[1].path, 'srt'],
    ['exportSubtitles', RECORDS[1].path, 'vtt'],
    ['exportSubtitles', RECORDS[0].path, 'vtt'],
  ]);

  // Other tabs have no records to export.
  p.w.__ev('state', { mode: 'dictation' });
  assert.deepEqual(fileItems().slice(0, 4), ['export-docx', 'export-md', 'export-txt', 'send-word']);
});

test('the brain button opens the settings when the brain is off, the panel when on', async () => {
  const p = await page({ brainOn: false });
  p.$('brain-text').click();
  assert.deepEqual(p.named('openSettings'), [['openSettings', 'brain']]);
  assert.equal(p.$('brain-panel').hidden, true);
  p.w.__ev('state', { brainOn: true, chips: [{ title: 'Списком', command: 'сделай списком' }] });
  p.$('brain-text').click();
  assert.equal(p.$('brain-panel').hidden, false);
  assert.equal(p.d.querySelector('.chip').textContent, 'Списком');
});

test('a chip mirrors the field, then runs the command on it', async () => {
  const p = await page({ brainOn: true, chips: [{ title: 'Короче', command: 'сократи' }] });
  p.w.__ev('setText', { id: 'text', text: 'Длинный текст', selStart: 3, selEnd: 3 });
  p.$('brain-text').click();
  p.d.querySelector('.chip').click();
  await settle();
  await settle();
  const tail = p.calls.slice(-2);
  assert.deepEqual(tail, [['editor', 'text', 'Длинный текст', 3, 3], ['command', 'сократи', false, 'text']]);
});

test('setText clamps the selection and strips selection characters, telling the host', async () => {
  const p = await page();
  const cases = [
    { msg: { id: 'text', text: 'абв', selStart: 10, selEnd: 20 }, a: 3, b: 3 },
    { msg: { id: 'text', text: 'абвгд', selStart: 4, selEnd: 1 }, a: 4, b: 4 },
    { msg: { id: 'text', text: 'абвгд', selStart: 1 }, a: 1, b: 1 },
    { msg: { id: 'text', text: 'абвгд' }, a: 1, b: 1 },
    { msg: { id: 'text', text: 'x', selStart: -5, selEnd: 1.9 }, a: 0, b: 1 },
  ];
  for (const c of cases) {
    p.w.__ev('setText', c.msg);
    p.$('ed-text').dispatchEvent(new p.w.Event('input'));
    await new Promise((r) => setTimeout(r, 60));
    const last = p.named('editor').at(-1);
    assert.deepEqual(last.slice(3), [c.a, c.b], JSON.stringify(c.msg));
  }
  const before = p.named('editor').length;
  p.w.__ev('setText', { id: 'text', text: 'a\uE000b\uE001c', selStart: 0, selEnd: 0 });
  await settle();
  assert.equal(p.named('editor').length, before + 1, 'mirrored at once');
  assert.equal(p.named('editor').at(-1)[2], 'abc');
  p.w.__ev('setText', { id: 'nope', text: 'x' });
  p.w.__ev('setText', null);
});

test('outside text stays text everywhere', async () => {
  const evil = '<img src=x onerror="window.hacked=1">';
  const p = await page({
    mode: 'chat', hotkeyErr: 'занято', hotkey: evil, status: { text: evil, kind: 'error' },
    records: [{ path: '/d/records/' + evil + '.wav', name: evil, seconds: 1, bytes: 100 }],
    chat: [{ role: 'user', content: evil }, { role: 'assistant', content: 'код:\n```\n' + evil + '\n```\nи `' + evil + '`', thinking: evil }],
    update: { version: evil, build: '7', notes: [evil] },
  });
  await settle();
  assert.equal(p.d.querySelectorAll('img').length, 0);
  assert.equal(p.w.hacked, undefined);
  assert.equal(p.$('status-text').textContent, evil);
  assert.equal(p.d.querySelector('.banner b').textContent, evil);
  assert.equal(p.d.querySelector('pre.code').textContent, evil);
  assert.equal(p.d.querySelector('.bubble.model .md code').textContent, evil);
});

test('the download offer shows the package size the host gives', async () => {
  const p = await page({ modelReady: false, offerDownload: true, downloadBytes: 226673815 });
  await settle();
  assert.equal(p.d.querySelector('.banner span').textContent, 'Для диктовки нужен пакет распознавания (227 МБ)');
  p.w.__ev('state', { modelReady: false, offerDownload: true, downloadBytes: 0 });
  assert.equal(p.d.querySelector('.banner span').textContent, 'Для диктовки нужен пакет распознавания');
});

test('a state with wrong types is taken key by key', async () => {
  const p = await page({ mode: 'dictation' });
  p.w.__ev('state', { recording: 'yes', records: 'none', status: { text: 5, kind: 'bad' }, chat: [null, 3, { role: 'user', content: 'ок' }],
    recSeconds: 'x', progress: { label: 'Скачиваю', done: 1500000, total: 'lots' }, brainOn: true, unknown: 1 });
  assert.equal(p.$('rec-text').textContent, 'Запись');
  assert.equal(p.$('status-text').textContent, '');
  assert.equal(p.$('progress-label').textContent, 'Скачиваю · 1.5 МБ');
  assert.match(p.$('brain-label').textContent, /^Мозг: /);
  p.w.__ev('state', 'garbage');
  p.w.__ev('state', [1, 2]);
});

test('record mirrors the field first; the dictaphone records without a mirror', async () => {
  const p = await page();
  p.w.__ev('setText', { id: 'text', text: 'до', selStart: 2, selEnd: 2 });
  p.$('rec-text').click();
  await settle();
  await settle();
  assert.deepEqual(p.calls.slice(-2), [['editor', 'text', 'до', 2, 2], ['record', 'text']]);
  p.w.__ev('state', { mode: 'dictaphone' });
  p.$('rec-dictaphone').click();
  await settle();
  assert.deepEqual(p.calls.at(-1), ['record', 'dictaphone']);
});

test('clearing asks first and names the amount', async () => {
  const p = await page();
  p.$('clear-text').click();
  assert.equal(p.$('status-text').textContent, 'Поле уже пустое');
  p.w.__ev('setText', { id: 'text', text: '  двенадцать  ', selStart: 0, selEnd: 0 });
  p.$('clear-text').click();
  const dialog = p.d.querySelector('.dialog');
  assert.match(dialog.textContent, /Весь текст \(10 зн\.\) будет удалён из поля/);
  p.d.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(p.d.querySelector('.dialog'), null);
  assert.deepEqual(p.named('clearField'), []);
});

test('a chat message is sent trimmed and the composer emptied', async () => {
  const p = await page({ mode: 'chat' });
  p.w.__ev('setText', { id: 'chat', text: '  вопрос  ', selStart: 0, selEnd: 0 });
  p.$('send').click();
  await settle();
  await settle();
  assert.deepEqual(p.named('sendChat'), [['sendChat', 'вопрос']]);
  assert.equal(p.w.rich.get(p.$('ed-chat')).text, '');
  p.$('send').click();
  await settle();
  assert.equal(p.named('sendChat').length, 1, 'nothing for an empty composer');
});

test('menu toggles switch at once and tell the host', async () => {
  const p = await page({ onTop: false });
  const item = p.d.querySelector('[data-action="ontop"]');
  item.click();
  assert.equal(item.getAttribute('aria-checked'), 'true');
  assert.equal(item.textContent, '✓ Поверх всех окон');
  assert.deepEqual(p.named('setOnTop'), [['setOnTop', true]]);
});

test('the document font comes from the preferences', async () => {
  const p = await page({}, { prefs: { docFont: 'Georgia', docSize: '14' } });
  assert.match(p.$('ed-text').style.fontFamily, /Georgia/);
  assert.equal(p.$('ed-text').style.fontSize, '14pt');
  assert.equal(p.$('fmt-font').value, 'Georgia');
  const bad = await page({}, { prefs: { docFont: 'x;}body{color:red', docSize: '999' } });
  assert.equal(bad.$('ed-text').style.fontFamily, '');
  assert.equal(bad.$('ed-text').style.fontSize, '');
});

test('the status line says it is loading until the state comes', async () => {
  const p = await page({}, { ready: HOLD });
  assert.equal(p.$('status-text').textContent, 'Загружаюсь…');
  p.w.__ev('progress', { label: 'Скачиваю', done: 0, total: 0 });
  assert.equal(p.$('status-text').textContent, 'Загружаюсь…', 'other redraws keep it');
  p.answer('ready', { status: { text: '', kind: 'info' } });
  await settle();
  assert.equal(p.$('status-text').textContent, '');
});

test('the hotkey badge shows once a hotkey is registered or failed to be', async () => {
  const cases = [
    [{}, true],
    [{ hotkeyOn: true }, false],
    [{ hotkeyErr: 'занято' }, false],
  ];
  for (const [state, hidden] of cases) {
    const p = await page(state);
    assert.equal(p.$('hotkey-badge').hidden, hidden, JSON.stringify(state));
  }
});

test('the brain scope counts the whole field on both tabs', async () => {
  const p = await page({ brainOn: true });
  p.w.__ev('setText', { id: 'text', text: ' Пять слов ', selStart: 0, selEnd: 0 });
  p.w.__ev('setText', { id: 'dictaphone', text: 'Расшифровка', selStart: 0, selEnd: 0 });
  p.$('brain-text').click();
  assert.equal(p.$('brain-scope').textContent, 'над всем текстом · 9 зн.');
  p.$('brain-text').click();
  p.w.__ev('state', { mode: 'dictaphone' });
  p.$('brain-dictaphone').click();
  assert.equal(p.$('brain-scope').textContent, 'над всей расшифровкой · 11 зн.');
});

test('fast labelling follows the state, waits for labelling to be on and tells the host', async () => {
  const p = await page({ mode: 'dictaphone', diarize: false, diarFast: true });
  const box = p.$('diar-fast');
  assert.equal(box.checked, true);
  assert.equal(box.disabled, true);
  assert.match(box.parentElement.textContent, /Быстрая разметка \(шаг 2 с\)/);
  assert.match(box.parentElement.title, /2 с/);
  p.w.__ev('state', { diarize: true, diarFast: false });
  assert.equal(box.disabled, false);
  assert.equal(box.checked, false);
  box.click();
  assert.deepEqual(p.named('setDiarFast'), [['setDiarFast', true]]);
  p.w.__ev('state', { busy: true });
  assert.equal(box.disabled, true);
});
