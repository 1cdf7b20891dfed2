// Tests of the settings page in jsdom, its host answered from the page's
// mock table (window.__mock).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const read = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');
const HTML = read('settings.html').replace(/<script[^>]*><\/script>/g, '').replace(/<link[^>]*>/g, '');
const SOURCES = ['icons.js', 'common.js', 'settings.js'].map(read);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const HOSTILE = '<img src=x onerror="window.pwned=1">';

const BRAIN = {
  brainMode: 'cloud', keysCount: 2, debugRaw: false,
  cloud: {
    service: 'groq', base: '', key: '***1234', hasKey: true, model: 'openai/gpt-oss-120b', lists: {},
    services: [
      { id: 'groq', name: 'GroqCloud', base: 'https://api.groq.com/openai/v1', model: 'openai/gpt-oss-120b', keyUrl: 'https://console.groq.com/keys', note: HOSTILE, hasKey: true, key: '***4321', picks: [{ id: HOSTILE, pick: HOSTILE }] },
      { id: 'gemini', name: 'Google Gemini', base: 'https://g/v1', model: 'gemini-flash-latest', keyUrl: '', note: '', hasKey: false, key: '', picks: [] },
    ],
  },
  local: { engineInstalled: false, model: '', installed: [], catalog: [{ id: 'q', name: HOSTILE, sizeGB: 1, ramGB: 2, has: false }] },
  server: { base: 'http://10.0.0.5:8080/v1', key: '***5678', hasKey: true, model: 'x' },
  pc: { base: '', key: '', model: '' },
};
const DICTATION = {
  modelReady: true, dir: HOSTILE, asrThreads: 4, liveInsert: true, autoTidy: false, hotkeyMods: 2, hotkeyVk: 32, hotkeyHold: false,
  hotkeyErr: HOSTILE, autostart: false, tray: true, diarizeEnabled: false, diarModelReady: true, micDevice: 'Старый', micDevices: [HOSTILE, 'USB'],
  captureSource: 'system', caption: { opacity: 80, height: 120, font: 32, color: '#ffffff', idle: 'Жду', bottom: false, hotkeyMods: 3, hotkeyVk: 80 },
  captionHotkeyText: 'Ctrl+Alt+P', hfToken: '***0042', hasHfToken: true,
};
const CHIPS = { chips: [{ title: 'Причесать', command: 'причеши' }], defaults: Array.from({ length: 7 }, (_, i) => ({ title: 'T' + i, command: 'c' + i })) };
const PROMPTS = { dictation: 'Д', selection: 'В', chat: 'Ч', system: '', defaultDictation: 'ДД', defaultSelection: 'ВВ', defaultChat: 'ЧЧ' };
const VIEW = { theme: '', highContrast: false, zoom: 100 };

async function page(name, data, answers = {}) {
  const dom = new JSDOM(HTML, { runScripts: 'dangerously', pretendToBeVisual: true, url: 'http://127.0.0.1:9/settings.html?page=' + name });
  const w = dom.window;
  const calls = [];
  const mock = Object.assign({ prefs: {}, settingsGet: data, settingsSave: '', close: null }, answers);
  w.__mock = {};
  for (const [method, answer] of Object.entries(mock)) {
    w.__mock[method] = (...params) => {
      calls.push([method, ...params]);
      return typeof answer === 'function' ? answer(...params) : answer;
    };
  }
  for (const method of ['askBrain', 'cloudModels', 'checkBrain', 'removeModel', 'downloadDiarModel', 'testBrains', 'testModels', 'openKeyPage', 'prefSet']) {
    if (!w.__mock[method]) w.__mock[method] = (...params) => { calls.push([method, ...params]); return null; };
  }
  w.__look = (l) => { w.looks = (w.looks || []).concat([l]); };
  w.console.error = () => {};
  for (const src of SOURCES) w.eval(src);
  for (let i = 0; i < 4; i++) await settle();
  const $ = (id) => w.document.getElementById(id);
  const saved = () => JSON.parse(JSON.stringify(calls.filter((c) => c[0] === 'settingsSave').map((c) => c[2])));
  const click = async (id) => { $(id).click(); for (let i = 0; i < 4; i++) await settle(); };
  const type = (id, text) => {
    const el = $(id);
    el.dispatchEvent(new w.InputEvent('beforeinput', { inputType: 'insertText', data: text, cancelable: true, bubbles: true }));
    el.value += text;
    el.dispatchEvent(new w.Event('input', { bubbles: true }));
  };
  return { w, d: w.document, $, calls, saved, click, type };
}

test('every page has its title and sends what the form holds', async () => {
  const cases = [
    ['view', VIEW, 'Вид', { theme: '', highContrast: false, zoom: 100 }],
    ['prompts', PROMPTS, 'Промпты нейронке', { dictation: 'Д', selection: 'В', chat: 'Ч', system: '' }],
    ['chips', CHIPS, 'Команды на кнопках', { chips: [{ title: 'Причесать', command: 'причеши' }] }],
    ['unknown', null, 'Настройки', {}],
  ];
  for (const [name, data, title, sent] of cases) {
    const p = await page(name, data);
    assert.equal(p.d.title, title, name);
    await p.click('save');
    assert.deepEqual(p.saved(), [sent], name);
    assert.ok(p.calls.some((c) => c[0] === 'close'), name + ' closes after an empty reply');
  }
});

test('a refused save stays open with its message', async () => {
  const p = await page('brain', BRAIN, { settingsSave: 'Адрес изменился — вставьте ключ заново' });
  await p.click('save');
  assert.equal(p.$('note').textContent, 'Адрес изменился — вставьте ключ заново');
  assert.ok(!p.calls.some((c) => c[0] === 'close'));
});

test('the brain page sends masks back untouched and a key typed over a mask whole', async () => {
  const p = await page('brain', BRAIN);
  assert.equal(p.$('cloud-key').value, '***1234');
  assert.equal(p.$('cloud-key').type, 'password');
  p.type('server-key', 'new-key');
  await p.click('save');
  const sent = p.saved()[0];
  assert.deepEqual(sent.cloud, { service: 'groq', base: '', key: '***1234', model: 'openai/gpt-oss-120b' }, 'the address is the host\'s to derive');
  assert.deepEqual(sent.server, { base: 'http://10.0.0.5:8080/v1', key: 'new-key', model: 'x' });
  assert.equal(sent.brainMode, 'cloud');
});

test('Backspace in a masked field clears the whole key', async () => {
  const p = await page('dictation', DICTATION);
  const el = p.$('hf-token');
  const ev = new p.w.InputEvent('beforeinput', { inputType: 'deleteContentBackward', cancelable: true, bubbles: true });
  el.dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true);
  assert.equal(el.value, '');
  await p.click('save');
  assert.equal(p.saved()[0].hfToken, '');
});

test('outside text stays text on the brain and dictation pages', async () => {
  for (const [name, data] of [['brain', BRAIN], ['dictation', DICTATION]]) {
    const p = await page(name, data, {
      askBrain: { ms: 1234, answer: HOSTILE },
      cloudModels: { ms: 10, err: HOSTILE },
      removeModel: HOSTILE,
      downloadDiarModel: 'Не скачалось: ' + HOSTILE,
    });
    if (name === 'brain') {
      await p.click('cloud-ask');
      assert.equal(p.$('cloud-answer').textContent, ' Модель отвечает · 1,2 с\n' + HOSTILE);
      await p.click('cloud-check');
      assert.equal(p.$('cloud-check-out').textContent, 'Не отвечает: ' + HOSTILE);
    } else {
      await p.click('model-remove');
      assert.equal(p.$('model-out').textContent, HOSTILE);
      await p.click('diar-download');
      assert.ok(p.$('diar-out').classList.contains('set-err'));
      assert.ok([...p.$('mic-device').options].some((o) => o.textContent === 'Старый · сейчас не подключено'));
    }
    assert.equal(p.d.querySelector('img'), null, name);
    assert.equal(p.w.pwned, undefined, name);
    assert.ok(p.d.body.textContent.includes(HOSTILE), name);
  }
});

test('the dictation page sends its collected object', async () => {
  const p = await page('dictation', DICTATION);
  p.$('hotkey-hold').checked = true;
  await p.click('save');
  const sent = p.saved()[0];
  assert.deepEqual(sent, {
    asrThreads: 4, liveInsert: true, autoTidy: false, hotkeyMods: 2, hotkeyVk: 32, hotkeyHold: true, autostart: false, tray: true,
    diarizeEnabled: false, micDevice: 'Старый', captureSource: 'system', hfToken: '***0042',
    caption: { opacity: 80, height: 120, font: 32, color: '#ffffff', idle: 'Жду', bottom: false, hotkeyMods: 3, hotkeyVk: 80 },
  });
});

test('the hotkey recorder takes a combination with a modifier only', async () => {
  const cases = [
    [{ code: 'KeyK', key: 'k', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+K', 6, 75, ''],
    [{ code: 'KeyK', key: 'k' }, 'Нажмите', 2, 32, 'Нужна хотя бы одна из Ctrl, Alt, Shift, Win'],
    [{ code: 'Escape', key: 'Escape' }, 'Ctrl+Space', 2, 32, ''],
  ];
  for (const [key, shown, mods, vk, err] of cases) {
    const p = await page('dictation', Object.assign({}, DICTATION, { hotkeyErr: '' }));
    await p.click('hotkey-record');
    p.d.dispatchEvent(new p.w.KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, key)));
    assert.ok(p.$('hotkey').textContent.startsWith(shown), key.code + ': ' + p.$('hotkey').textContent);
    assert.equal(p.$('hotkey-err').textContent, err);
    assert.ok(!p.calls.some((c) => c[0] === 'close'), 'Escape while recording only cancels it');
    await p.click('save');
    assert.deepEqual([p.saved()[0].hotkeyMods, p.saved()[0].hotkeyVk], [mods, vk]);
  }
});

test('chips: at most ten, blank rows left out, defaults restored', async () => {
  const eleven = { chips: Array.from({ length: 11 }, (_, i) => ({ title: 't' + i, command: 'c' + i })), defaults: CHIPS.defaults };
  let p = await page('chips', eleven);
  assert.equal(p.d.querySelectorAll('.set-chip').length, 10);
  assert.equal(p.d.querySelectorAll('.set-divider').length, 1);
  assert.equal(p.$('chip-add').disabled, true);
  await p.click('save');
  assert.equal(p.saved()[0].chips.length, 10);

  p = await page('chips', CHIPS);
  await p.click('chip-add');
  const titles = p.d.querySelectorAll('.chip-title');
  titles[1].value = '  Новая ';
  titles[1].dispatchEvent(new p.w.Event('input', { bubbles: true }));
  await p.click('save');
  assert.deepEqual(p.saved()[0].chips, [{ title: 'Причесать', command: 'причеши' }], 'a row without a command is left out');
  await p.click('chip-defaults');
  await p.click('save');
  assert.deepEqual(p.saved()[1].chips, CHIPS.defaults);
});

test('the view page previews the look and Отмена takes it back', async () => {
  const p = await page('view', VIEW);
  p.$('theme').value = 'dark';
  p.$('theme').dispatchEvent(new p.w.Event('change', { bubbles: true }));
  assert.deepEqual({ ...p.w.looks.at(-1) }, { theme: 'dark', contrast: false });
  await p.click('cancel');
  assert.deepEqual({ ...p.w.looks.at(-1) }, { theme: '', contrast: false });
  assert.ok(p.calls.some((c) => c[0] === 'close'));
  assert.equal(p.saved().length, 0);
});

test('a refresh keeps what the user typed and the test results', async () => {
  const p = await page('brain', BRAIN, { testBrains: [{ id: 'server', name: 'Сервер · x' }] });
  p.type('server-model', '-typed');
  await p.click('test-brains');
  p.w.__ev('brainTest', { id: 'server', name: 'Сервер · x', ms: 500, ok: true, answer: HOSTILE });
  p.w.__ev('settingsRefresh', Object.assign({}, BRAIN, { server: { base: 'http://other/v1', key: '', model: 'fresh' } }));
  assert.equal(p.$('server-model').value, 'x-typed');
  assert.equal(p.$('server-base').value, 'http://other/v1');
  assert.equal(p.$('test-brains-out').textContent, 'Сервер · x: ' + HOSTILE + ' · 0,5 с');
  assert.equal(p.d.querySelector('img'), null);
});

test('an empty brain test says nothing is configured', async () => {
  const p = await page('brain', BRAIN, { testBrains: [] });
  await p.click('test-brains');
  assert.equal(p.$('test-brains-out').textContent, 'Ни один мозг не настроен: нет ни модели, ни адреса, ни ключа');
  assert.equal(p.$('test-brains').disabled, true);
  p.w.__ev('brainTestDone', null);
  assert.equal(p.$('test-brains').disabled, false);
});

const FRESH_MODELS = [
  { id: 'free-a', name: 'Free A', free: true, recommended: true, context: 131072, maxOut: 8192, pick: 'x'.repeat(300) },
  { id: 'paid-b', price: '$1 / М', free: false, context: 2000000, tags: ['код'], owner: 'Meta' },
  { id: 'free-c', free: true, about: HOSTILE },
];

test('the model selector: picks, the current model, a fresh list and its paid filter', async () => {
  const options = (p) => [...p.$('cloud-model-select').options].map((o) => o.textContent);
  const groups = (p) => [...p.$('cloud-model-select').querySelectorAll('optgroup')].map((g) => g.label);
  const p = await page('brain', BRAIN, { cloudModels: { ms: 800, models: FRESH_MODELS } });
  // No list yet: the picks, the current model as the user's own, "Другая…" last.
  assert.deepEqual(options(p), ['openai/gpt-oss-120b · своя', '★ ' + HOSTILE, 'Другая — впишу имя вручную…']);
  assert.deepEqual(groups(p), ['Рекомендуемые']);
  assert.equal(p.$('cloud-model-about').textContent, 'Модель не из списка сервиса — имя должно быть точным, проверьте кнопкой «Проверить».');
  assert.equal(p.$('cloud-paid'), null);

  await p.click('cloud-list');
  assert.deepEqual(options(p), ['openai/gpt-oss-120b · своя', '★ Free A · free-a · бесплатно', 'free-c · бесплатно', 'Другая — впишу имя вручную…']);
  assert.deepEqual(groups(p), ['Рекомендуемые', 'Все модели сервиса · 3']);
  assert.match(p.$('cloud-check-out').textContent, /0,8 с · моделей: 3, бесплатных: 2/);
  p.$('cloud-paid').click();
  assert.ok(options(p).includes('paid-b · платная'));

  const select = (value) => {
    p.$('cloud-model-select').value = value;
    p.$('cloud-model-select').dispatchEvent(new p.w.Event('change', { bubbles: true }));
  };
  select('paid-b');
  assert.equal(p.$('cloud-model-about').textContent, 'окно 2М · $1 / М · код · Meta');
  select('free-a');
  const about = p.$('cloud-model-about').textContent;
  assert.ok(about.startsWith('★ рекомендуем · окно 131К · ответ до 8К · бесплатно · ' + 'x'.repeat(220) + '…'), about);
  for (let i = 0; i < 4; i++) await settle();
  assert.deepEqual(p.saved().map((s) => s.cloud.model), ['paid-b', 'free-a'], 'in cloud mode a pick is saved at once');
  assert.equal(p.$('cloud-check-out').textContent, 'Рабочая модель: GroqCloud · free-a');

  select('\u0000other');
  assert.equal(p.$('cloud-model-typed').hidden, false);
  p.$('cloud-model').value = ' my-model ';
  await p.click('save');
  assert.equal(p.saved().at(-1).cloud.model, 'my-model');
});

test('only paid models in a fresh list: all are shown; outside cloud mode a pick only changes the field', async () => {
  const p = await page('brain', Object.assign({}, BRAIN, { brainMode: 'server' }),
    { cloudModels: { ms: 5, models: [{ id: 'p1', free: false }, { id: 'p2', free: false }] } });
  await p.click('cloud-list');
  const values = [...p.$('cloud-model-select').options].map((o) => o.value);
  assert.ok(values.includes('p1') && values.includes('p2'));
  p.$('cloud-model-select').value = 'p2';
  p.$('cloud-model-select').dispatchEvent(new p.w.Event('change', { bubbles: true }));
  for (let i = 0; i < 4; i++) await settle();
  assert.equal(p.saved().length, 0);
  await p.click('save');
  assert.equal(p.saved()[0].cloud.model, 'p2');
});

test('changing the service fills its model, key and address', async () => {
  const p = await page('brain', BRAIN, { prefs: { adv: '1' } });
  p.$('cloud-service').value = 'gemini';
  p.$('cloud-service').dispatchEvent(new p.w.Event('change', { bubbles: true }));
  assert.equal(p.$('cloud-key').value, '');
  assert.equal(p.$('cloud-base').value, 'https://g/v1');
  await p.click('save');
  assert.deepEqual(p.saved()[0].cloud, { service: 'gemini', base: 'https://g/v1', key: '', model: 'gemini-flash-latest' });
  p.$('cloud-service').value = 'groq';
  p.$('cloud-service').dispatchEvent(new p.w.Event('change', { bubbles: true }));
  assert.equal(p.$('cloud-key').value, '***1234', 'the configured key of the configured service');
});
