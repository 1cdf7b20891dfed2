// Tests of the shared page functions in jsdom.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const SOURCE = fs.readFileSync(path.join(__dirname, 'common.js'), 'utf8');

// A page with common.js loaded; `host` fakes the web view's message channel.
function page({ host = false } = {}) {
  const dom = new JSDOM('<!doctype html><body><textarea id="ta"></textarea><div id="ed" contenteditable="true">текст</div></body>',
    { runScripts: 'dangerously', pretendToBeVisual: true });
  const w = dom.window;
  const sent = [];
  if (host) w.chrome = { webview: { postMessage: (text) => sent.push(JSON.parse(text)) } };
  w.console.error = () => {};
  w.eval(SOURCE);
  const statuses = [];
  w.on('status', (s) => statuses.push(s));
  return { w, d: w.document, sent, statuses };
}

// Objects made inside the window have its prototypes; compare their data.
const data = (x) => JSON.parse(JSON.stringify(x));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('rpc posts numbered calls and the host settles them', async () => {
  const p = page({ host: true });
  assert.equal(p.w.isNative(), true);
  const first = p.w.rpc('record', 'text');
  const second = p.w.rpc('prefs');
  const third = p.w.rpc('copy', 'x');
  assert.deepEqual(p.sent, [
    { id: 1, method: 'record', params: ['text'] },
    { id: 2, method: 'prefs', params: [] },
    { id: 3, method: 'copy', params: ['x'] },
  ]);
  p.w.__rpcDone(2, { docFont: 'Arial' }, null);
  p.w.__rpcDone(1, undefined, null);
  p.w.__rpcDone(3, null, 'буфер обмена занят');
  p.w.__rpcDone(99, 'unknown call', null);
  assert.deepEqual(await second, { docFont: 'Arial' });
  assert.equal(await first, null);
  await assert.rejects(third, (error) => error === 'буфер обмена занят');
  assert.deepEqual(data(p.statuses), [{ text: 'буфер обмена занят', kind: 'error' }]);
});

test('outside the host rpc answers from the page mock table', async () => {
  const p = page();
  assert.equal(p.w.isNative(), false);
  p.w.__mock = { prefs: { docSize: '12' }, export: (format, text) => format + ':' + text, fail: () => Promise.reject('нет') };
  assert.deepEqual(await p.w.rpc('prefs'), { docSize: '12' });
  assert.equal(await p.w.rpc('export', 'md', '# x'), 'md:# x');
  assert.equal(await p.w.rpc('missing'), undefined);
  await assert.rejects(p.w.rpc('fail'));
  await settle();
  assert.deepEqual(data(p.statuses), [{ text: 'нет', kind: 'error' }]);
});

test('events reach every handler in order even when one throws', () => {
  const p = page();
  const seen = [];
  p.w.on('state', (s) => seen.push('a' + s.n));
  p.w.on('state', () => { throw new Error('broken handler'); });
  p.w.on('state', (s) => seen.push('c' + s.n));
  p.w.__ev('state', { n: 1 });
  p.w.emit('state', { n: 2 });
  p.w.__ev('nobody-listens', {});
  assert.deepEqual(seen, ['a1', 'c1', 'a2', 'c2']);
});

test('formatters', () => {
  const { w } = page();
  const rows = [
    [w.mmss(0), '0:00'], [w.mmss(59.9), '0:59'], [w.mmss(61), '1:01'], [w.mmss(3600), '60:00'], [w.mmss(-5), '0:00'],
    [w.mmss('x'), '0:00'],
    [w.plural(1, 'запись', 'записи', 'записей'), 'запись'], [w.plural(3, 'a', 'b', 'c'), 'b'], [w.plural(5, 'a', 'b', 'c'), 'c'],
    [w.plural(11, 'a', 'b', 'c'), 'c'], [w.plural(12, 'a', 'b', 'c'), 'c'], [w.plural(21, 'a', 'b', 'c'), 'a'],
    [w.plural(104, 'a', 'b', 'c'), 'b'], [w.plural(111, 'a', 'b', 'c'), 'c'], [w.plural(0, 'a', 'b', 'c'), 'c'],
    [w.words('  раз два\tтри\nчетыре '), 4], [w.words(''), 0],
    [w.fmtMB(0), '0.0'], [w.fmtMB(1250000), '1.3'], [w.fmtMB(213000000), '213'], [w.fmtMB(9949999), '9.9'],
    [w.fmtMB(10000000), '10'],
    [w.esc('<a href="x">\'&\'</a>'), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
  ];
  rows.forEach(([got, want], i) => assert.equal(got, want, `row ${i}`));
});

test('hotkey names and capture match the host', () => {
  const { w } = page();
  const names = [[2, 32, 'Ctrl+Space'], [3, 80, 'Ctrl+Alt+P'], [6, 35, 'Ctrl+Shift+End'], [15, 112, 'Ctrl+Alt+Shift+Win+F1'],
    [0, 123, 'F12'], [1, 200, 'Alt+#200'], [0, 192, '`'], [0, 48, '0'], [4, 145, 'Shift+ScrollLock'], [8, 19, 'Win+Pause']];
  for (const [mods, vk, want] of names) assert.equal(w.keyName(mods, vk), want);
  const press = (init) => new w.KeyboardEvent('keydown', init);
  const presses = [
    [{ code: 'KeyP', key: 'з', ctrlKey: true, altKey: true }, 'Ctrl+Alt+P'],
    [{ code: 'Space', key: ' ', ctrlKey: true }, 'Ctrl+Space'],
    [{ code: 'F5', key: 'F5', shiftKey: true, metaKey: true }, 'Shift+Win+F5'],
    [{ code: 'Digit7', key: '?', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+7'],
    [{ code: 'Backquote', key: 'ё', altKey: true }, 'Alt+`'],
  ];
  for (const [init, want] of presses) {
    const e = press(init);
    assert.equal(w.keyName(w.modsFromEvent(e), w.vkFromEvent(e)), want);
  }
  assert.equal(w.vkFromEvent(press({ code: 'ControlLeft', key: 'Control', keyCode: 17 })), 0);
});

test('the DOM builder makes text of strings and listeners of functions only', () => {
  const p = page();
  let clicks = 0;
  const hostile = '<img src=x onerror="window.hit=1">';
  const el = p.w.h('button', { class: 'primary', disabled: true, hidden: false, 'aria-label': hostile, onclick: () => clicks++,
    style: { fontFamily: 'Georgia' } }, hostile, 7, null, [' и ', p.w.h('b', null, 'жирно')]);
  p.d.body.appendChild(el);
  assert.equal(el.outerHTML, '<button class="primary" disabled="" aria-label="&lt;img src=x onerror=&quot;window.hit=1&quot;&gt;" ' +
    'style="font-family: Georgia;">&lt;img src=x onerror="window.hit=1"&gt;7 и <b>жирно</b></button>');
  el.click();
  assert.equal(clicks, 0, 'a disabled button takes no clicks');
  el.disabled = false;
  el.click();
  assert.equal(clicks, 1);
  assert.equal(p.w.hit, undefined);
  assert.throws(() => p.w.h('div', { onclick: 'window.hit=1' }), /needs a function/);
});

test('icons come from the icon table', () => {
  const p = page();
  p.w.ICONS = { mic: '<path d="M12 2v8"/><circle cx="12" cy="12" r="3"/>' };
  const svg = p.w.icon('mic');
  assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(svg.getAttribute('viewBox'), '0 0 24 24');
  assert.equal(svg.getAttribute('stroke-width'), '1.6');
  assert.deepEqual(Array.from(svg.children, (c) => [c.namespaceURI, c.tagName]),
    [['http://www.w3.org/2000/svg', 'path'], ['http://www.w3.org/2000/svg', 'circle']]);
  assert.equal(p.w.icon('no-such-icon').tagName, 'SPAN');
});

test('context menu: items, keyboard, closing, and the editor keeps the focus', () => {
  const p = page();
  const ran = [];
  const ed = p.d.getElementById('ed');
  ed.focus();
  const open = () => p.w.ctxMenu(10, 10, [
    { heading: 'Мозг: над всем текстом' },
    { label: 'Вырезать', shortcut: 'Ctrl+X', disabled: true, action: () => ran.push('cut') },
    { label: 'Копировать', shortcut: 'Ctrl+C', action: () => ran.push('copy') },
    '-',
    { label: 'Выделить всё', action: () => ran.push('all') },
  ]);
  let menu = open();
  assert.deepEqual(Array.from(menu.children, (c) => c.getAttribute('role') + ':' + c.textContent),
    ['presentation:Мозг: над всем текстом', 'menuitem:ВырезатьCtrl+X', 'menuitem:КопироватьCtrl+C', 'separator:',
      'menuitem:Выделить всё']);
  const items = menu.querySelectorAll('[role=menuitem]');
  assert.equal(items[0].getAttribute('aria-disabled'), 'true');
  items[0].click();
  assert.deepEqual(ran, []);
  const down = new p.w.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  items[1].dispatchEvent(down);
  assert.equal(down.defaultPrevented, true, 'pressing an item keeps the focus');
  items[1].click();
  assert.deepEqual(ran, ['copy']);
  assert.equal(menu.isConnected, false);
  assert.equal(p.d.activeElement, ed);

  menu = open();
  const key = (k) => p.d.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  key('ArrowDown');
  key('ArrowDown');
  key('ArrowDown');
  key('Enter');
  assert.deepEqual(ran, ['copy', 'copy'], 'Down cycles over the enabled items only');
  menu = open();
  key('Escape');
  assert.equal(menu.isConnected, false);
  menu = open();
  p.d.body.dispatchEvent(new p.w.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(menu.isConnected, false);
  menu = open();
  p.w.dispatchEvent(new p.w.Event('blur'));
  assert.equal(menu.isConnected, false);
});

test('edit items by field, with the host as clipboard fallback', async () => {
  const p = page();
  const ta = p.d.getElementById('ta');
  const labels = (items) => data(items.map((i) => i.label + (i.disabled ? ' (нет)' : '')));
  ta.value = 'раз два';
  ta.setSelectionRange(0, 3);
  assert.deepEqual(labels(p.w.editItems(ta)), ['Вырезать', 'Копировать', 'Вставить', 'Выделить всё']);
  ta.setSelectionRange(2, 2);
  assert.deepEqual(labels(p.w.editItems(ta)), ['Вырезать (нет)', 'Копировать (нет)', 'Вставить', 'Выделить всё']);
  ta.readOnly = true;
  assert.deepEqual(labels(p.w.editItems(ta)), ['Копировать (нет)', 'Выделить всё']);
  assert.deepEqual(labels(p.w.editItems(null)), ['Копировать (нет)', 'Выделить всё']);
  ta.readOnly = false;

  const copied = [];
  p.w.__mock = { copy: (text) => { copied.push(text); }, clipboardText: () => 'вставка' };
  ta.setSelectionRange(0, 3);
  await p.w.editItems(ta)[1].action();
  assert.deepEqual(copied, ['раз']);
  ta.setSelectionRange(4, 7);
  p.w.editItems(ta)[2].action();
  await settle();
  assert.equal(ta.value, 'раз вставка');

  p.w.__mock.copy = () => Promise.reject('нет доступа');
  ta.setSelectionRange(0, 3);
  await p.w.editItems(ta)[1].action();
  assert.deepEqual(data(p.statuses.at(-1)), { text: 'Не скопировал: нет доступа', kind: 'error' });
});
