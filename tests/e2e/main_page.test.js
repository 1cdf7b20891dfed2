// The main page in headless Chromium without a host: the page tree is served
// by routing, the host's answers come from the page's mock table. Writes the
// screenshots of build/screenshots (no pixel assertions).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startBrowser, openMockPage } = require('./harness.js');
const { CASES, dialectMismatches, cyrillicFaces, PASTED, PASTED_MD, pasteHtml, EDITING } = require('./editing.js');

const root = path.resolve(__dirname, '..', '..');
const shots = path.join(root, 'build', 'screenshots');
const TEXT = [
  '# Планы на неделю',
  'Купить **хлеб** и *молоко*, позвонить в банк.',
  '- понедельник: отчёт',
  '- вторник: встреча',
  '  - подготовить слайды',
  '1. первое',
  '2. второе',
  '| День | Дело | Время |',
  '| --- | --- | --- |',
  '| Пн | Отчёт | 10:00 |',
  '| Вт | Встреча | 14:30 |',
].join('\n');

const STATE = {
  mode: 'dictation', brainOn: true, brainKind: 'облако', brainLabel: 'Gemini · gemini-2.5-flash',
  brainModel: 'Gemini · gemini-2.5-flash', brainFree: true, canUndo: true, canContinue: true, hotkey: 'Ctrl+Space',
  chips: [{ title: 'Исправь ошибки', command: 'исправь ошибки' }, { title: 'Списком', command: 'сделай списком' },
    { title: 'Короче', command: 'сократи' }, { title: 'Официально', command: 'перепиши официально' },
    { title: 'Переведи', command: 'переведи на английский' }],
  history: [{ text: 'сделай таблицу из перечисления', pinned: true }],
  records: [
    { path: '/d/records/2026-12-15_10-00-00.wav', name: '2026-12-15_10-00-00', seconds: 754, bytes: 24128044 },
    { path: '/d/records/2026-12-14_09-30-12_Совещание.wav', name: '2026-12-14_09-30-12_Совещание', seconds: 3605, bytes: 115360044 },
  ],
  recordsDir: '/home/user/.local/share/slogar/records',
  chat: [
    { role: 'user', content: 'Как посчитать слова в строке на JavaScript?' },
    { role: 'assistant', thinking: 'Нужно разбить по пробелам.', content: 'Разбейте строку по пробелам:\n```\nconst n = s.split(/\\s+/).filter(Boolean).length;\n```\nФункция `split` вернёт массив.' },
  ],
  status: { text: 'Готово — поставьте курсор в текст, нажмите «Запись» и говорите', kind: 'ok' },
  progress: { label: '', done: 0, total: 0 },
  diarize: true, modelReady: true,
};

// A page with the mock host; `calls` collects every rpc.
const openPage = (context, { state = STATE, theme = '', contrast = false } = {}) =>
  openMockPage(context, { state, theme, contrast });

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n), name);

test('main page in Chromium', { timeout: 120000 }, async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.close());
  fs.mkdirSync(shots, { recursive: true });

  await t.test('screenshots of every tab in every look', async () => {
    const looks = [['light', false], ['dark', false], ['light', true]];
    for (const [theme, contrast] of looks) {
      const page = await openPage(browser.context, { theme, contrast });
      await page.setViewportSize({ width: 900, height: 760 });
      await page.evaluate((text) => window.__ev('setText', { id: 'text', text, selStart: 5, selEnd: 20 }), TEXT);
      await page.evaluate(() => window.__ev('setText', { id: 'dictaphone', text: 'Говорящий 1: Добрый день, коллеги.\n\nГоворящий 2: Начнём с отчёта.', selStart: 0, selEnd: 0 }));
      const modes = contrast ? [['dictation', 'text']] : [['dictation', 'text'], ['dictaphone', 'dictaphone'], ['chat', 'chat']];
      for (const [mode, name] of modes) {
        await page.evaluate((m) => window.__ev('state', { mode: m }), mode);
        if (mode !== 'chat') {
          await page.click(mode === 'dictation' ? '#brain-text' : '#brain-dictaphone');
          assert.equal(await page.isVisible('#brain-panel'), true);
        }
        if (mode === 'dictaphone') await page.click('.record >> nth=0');
        const file = `main-${name}-${contrast ? 'contrast' : theme}.png`;
        await page.screenshot({ path: path.join(shots, file) });
        await page.keyboard.press('Escape');
      }
      await page.close();
    }
    assert.ok(fs.existsSync(path.join(shots, 'main-text-light.png')));
  });

  await t.test('the editor reads back what the host set, selection included', async () => {
    const page = await openPage(browser.context);
    const got = await page.evaluate((text) => {
      window.__ev('setText', { id: 'text', text, selStart: 20, selEnd: 40 });
      const el = document.getElementById('ed-text');
      el.focus();
      window.__ev('setText', { id: 'text', text, selStart: 20, selEnd: 40 });
      return rich.get(el);
    }, TEXT);
    assert.equal(got.text, TEXT);
    assert.deepEqual([got.a, got.b], [20, 40]);
    await page.close();
  });

  await t.test('keyboard: tabs by arrows, records by arrows and Enter, dialogs keep and return focus', async () => {
    const page = await openPage(browser.context, { state: { ...STATE, mode: 'dictaphone' } });
    await page.focus('#tab-dictaphone');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-chat');
    assert.equal(await page.isVisible('#page-chat'), true);
    await page.keyboard.press('ArrowLeft');
    await page.focus('#records');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getAttribute('.record >> nth=1', 'aria-selected'), 'true');
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls(page, 'transcribe'), [['transcribe', STATE.records[1].path]]);
    await page.focus('#delete');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Удалить');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Отмена');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.dialog') !== null), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'delete');
    assert.deepEqual(await calls(page, 'deleteRecord'), []);
    await page.close();
  });

  await t.test('the menu bar opens by keyboard and runs its items', async () => {
    const page = await openPage(browser.context);
    await page.keyboard.press('Alt+f');
    assert.equal(await page.getAttribute('#menu-file', 'aria-expanded'), 'true');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls(page, 'quit'), [['quit']]);
    await page.close();
  });

  await t.test('pasted HTML arrives as Markdown without its scripts or styles', async () => {
    const page = await openPage(browser.context);
    assert.deepEqual(await page.evaluate(pasteHtml, PASTED), { md: PASTED_MD, ran: false });
    await page.close();
  });

  await t.test('the dialect case table reads back the same in Chromium; the fonts load for Cyrillic', async () => {
    const page = await openPage(browser.context);
    assert.deepEqual(await page.evaluate(dialectMismatches, CASES), []);
    assert.deepEqual(await page.evaluate(cyrillicFaces), { 'Lora': true, 'Cormorant Garamond': true });
    await page.close();
  });

  await t.test('formatting survives switching tabs and copies formatted into the other editor', async () => {
    const page = await openPage(browser.context);
    const markdown = (id) => page.evaluate((i) => rich.get(document.getElementById(i)).text, id);
    await page.evaluate((text) => window.__ev('setText', { id: 'text', text, selStart: 0, selEnd: 0 }), TEXT);
    await page.getByRole('tab', { name: 'Диктофон' }).click();
    await page.getByRole('tab', { name: 'Текст' }).click();
    assert.equal(await markdown('ed-text'), TEXT);
    await page.click('#copy-text');
    await page.getByRole('tab', { name: 'Диктофон' }).click();
    await page.click('#ed-dictaphone');
    await page.keyboard.press('Control+V');
    assert.equal(await markdown('ed-dictaphone'), TEXT);
    await page.close();
  });

  await t.test('"− строка" removes the row at the caret, the whole table only when it has one row; Ctrl+Z takes it back', async () => {
    const page = await openPage(browser.context);
    const markdown = () => page.evaluate(() => rich.get(document.getElementById('ed-text')).text);
    const table = ['| День | Дело |', '| --- | --- |', '| Пн | Отчёт |', '| Вт | Встреча |'];
    const cases = [
      ['the header row: the next row becomes the header', 'День', ['Начало', '| Пн | Отчёт |', '| --- | --- |', '| Вт | Встреча |', 'Конец']],
      ['a middle row', 'Пн', ['Начало', '| День | Дело |', '| --- | --- |', '| Вт | Встреча |', 'Конец']],
      ['a table of one row', 'Один', ['Начало', 'Конец']],
    ];
    for (const [name, cellText, want] of cases) {
      const lines = cellText === 'Один' ? ['| Один | Два |', '| --- | --- |'] : table;
      const text = ['Начало', ...lines, 'Конец'].join('\n');
      await page.evaluate((t) => window.__ev('setText', { id: 'text', text: t, selStart: 0, selEnd: 0 }), text);
      await page.click(`#ed-text :is(th, td) >> text="${cellText}"`);
      await page.click('#fmtbar [data-fmt=row-del]');
      assert.equal(await markdown(), want.join('\n'), name);
      await page.keyboard.press('Control+Z');
      assert.equal(await markdown(), text, name + ': Ctrl+Z');
    }
    await page.close();
  });

  await t.test('editing by the bar and keys', async () => {
    const page = await openPage(browser.context);
    await page.click('#ed-text');
    const drv = {
      click: (css) => page.click('#fmtbar ' + css),
      type: (text) => page.keyboard.type(text),
      press: (key) => page.keyboard.press(key),
      markdown: () => page.evaluate(() => rich.get(document.getElementById('ed-text')).text),
    };
    for (const [name, step, want] of EDITING) {
      await step(drv);
      assert.equal(await drv.markdown(), want, name);
    }
    await page.close();
  });
});
