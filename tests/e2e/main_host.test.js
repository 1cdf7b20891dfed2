// The main page against the real program (slogar_test_program: fake recogniser and
// capture: every noise burst becomes the next line of the phrase file), used
// the way a person uses it: by clicks and keys on controls found by role and
// name.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startProgram, startBrowser, exited } = require('./harness.js');

// The real program on a fresh data folder whose fake recogniser says
// `phrases` in turn, and a browser page; both go when test `t` ends.
async function startWithPhrases(t, prefix, phrases) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const file = path.join(dir, 'phrases.txt');
  fs.writeFileSync(file, phrases.join('\n') + '\n');
  const data = path.join(dir, 'data');
  fs.mkdirSync(data);
  const { child, url } = await startProgram({ dir: data, env: { SLOGAR_FAKE_ASR: file } });
  const browser = await startBrowser();
  t.after(async () => {
    await browser.close();
    if (child.exitCode === null) child.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return { data, child, url, page: await browser.context.newPage() };
}

// Each phrase is unique, so where a phrase landed tells when it was heard.
const PHRASES = ['Альфа один.', 'Бета два.', 'Гамма три.', 'Дельта четыре.', 'Эпсилон пять.', 'Дзета шесть.'];
const STOP = /^Стоп \d+:\d\d$/;

test('the main page with the real program', { timeout: 240000 }, async (t) => {
  const { data, child, url, page } = await startWithPhrases(t, 'slogar-mainhost-', PHRASES);
  // The host's state has come: the page draws an empty status before it.
  const loaded = () => page.waitForFunction(() => !['Загружаюсь…', ''].includes(document.getElementById('status-text').textContent));
  const ready = () => page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Готово'));
  await page.goto(url);
  await ready();

  const text = page.getByRole('textbox', { name: 'Текст' });
  const tab = (name) => page.getByRole('tab', { name });
  const button = (name) => page.getByRole('button', { name, exact: true });
  const stop = page.getByRole('button', { name: STOP });
  const value = (box) => box.evaluate((el) => rich.get(el).text);
  // Waits until the editor's text passes `pred`; returns the text.
  const waitText = async (box, pred) => {
    for (;;) {
      const v = await value(box);
      if (pred(v)) return v;
      await page.waitForTimeout(100);
    }
  };
  const heard = (v) => PHRASES.filter((p) => v.includes(p));
  const labels = new Set();  // the stop button's labels seen while dictating

  await t.test('dictation lands at the caret, one phrase after another', async () => {
    await text.click();
    await page.keyboard.type('Начало конец');
    await page.keyboard.press('Home');
    for (let i = 0; i < 'Начало'.length; ++i) await page.keyboard.press('ArrowRight');
    await button('Запись').click();
    await assert.doesNotReject(stop.waitFor());
    for (const name of ['Диктофон', 'Общение']) assert.equal(await tab(name).isDisabled(), true, name);
    labels.add(await stop.textContent());
    const one = await waitText(text, (v) => heard(v).length === 1);
    assert.match(one, /^Начало Альфа один\. ?конец$/);
    const two = await waitText(text, (v) => heard(v).length === 2);
    assert.match(two, /^Начало Альфа один\. Бета два\. ?конец$/);
    labels.add(await stop.textContent());
    for (const l of labels) assert.match(l, STOP);
    await stop.click();
    await button('Запись').waitFor();
    await ready();
    for (const name of ['Диктофон', 'Общение']) assert.equal(await tab(name).isDisabled(), false, name);
  });

  await t.test('the stop button counts while dictating', () => {
    assert.ok(labels.size > 1, [...labels].join(', '));
  });

  await t.test('typing after a recording, then dictation at a caret set by the keys', async () => {
    await text.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' Хвост');
    const before = await waitText(text, (v) => v.endsWith(' Хвост'));
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('Шапка ');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Control+Home');
    for (let i = 0; i < 'Шапка '.length; ++i) await page.keyboard.press('ArrowRight');
    const count = heard(before).length;
    await button('Запись').click();
    const after = await waitText(text, (v) => heard(v).length > count);
    await stop.click();
    await button('Запись').waitFor();
    await ready();
    const rest = 'Шапка ' + before;
    const inserted = PHRASES.find((p) => after.includes(p) && !before.includes(p));
    assert.ok(after.startsWith('Шапка ' + inserted), after);
    assert.ok(after.endsWith(before), after);
    assert.ok(after.length > rest.length);
  });

  await t.test('the dictaphone: live row, listed record, transcript, delete', async () => {
    await tab('Диктофон').click();
    const records = page.getByRole('listbox', { name: 'Записи' });
    const transcript = page.getByRole('textbox', { name: 'Расшифровка' });
    assert.equal(await records.getByRole('option').count(), 0);
    await button('Запись').click();
    const live = records.getByRole('option');
    await live.waitFor();
    assert.equal(await live.evaluate((el) => el.classList.contains('live')), true);
    const size = () => live.locator('.rec-size').textContent();
    const first = await size();
    await page.waitForFunction(() => document.querySelector('.record.live .rec-len').textContent >= '0:02');
    assert.notEqual(await size(), first, 'the live row grows');
    assert.match(await stop.textContent(), /^Стоп 0:0[2-9]$/, 'the stop button counts');
    for (const name of ['Текст', 'Общение']) assert.equal(await tab(name).isDisabled(), true, name);
    await stop.click();
    await button('Запись').waitFor();
    await page.waitForFunction(() => !document.querySelector('#rec-dictaphone').disabled);
    assert.equal(await records.getByRole('option').count(), 1);
    const row = records.getByRole('option');
    assert.equal(await row.evaluate((el) => el.classList.contains('live')), false);
    const name = await row.locator('.rec-name').textContent();
    assert.ok(fs.existsSync(path.join(data, 'records', name + '.wav')), name);

    // Empty the transcript, then fill it from the record.
    if ((await value(transcript)).trim()) {
      await button('Очистить').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Очистить' }).click();
      await waitText(transcript, (v) => v === '');
    }
    await row.click();
    await button('Расшифровать').click();
    const got = await waitText(transcript, (v) => heard(v).length > 0);
    assert.ok(heard(got).length > 0, got);
    await page.waitForFunction(() => !document.querySelector('#transcribe').disabled);

    await button('Удалить').click();
    const ask = page.getByRole('dialog', { name: 'Удалить запись?' });
    await ask.waitFor();
    assert.match(await ask.textContent(), new RegExp(name + '\\.wav'));
    assert.ok(fs.existsSync(path.join(data, 'records', name + '.wav')), 'nothing deleted before the answer');
    await ask.getByRole('button', { name: 'Удалить' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#records [role=option]').length === 0);
    assert.ok(!fs.existsSync(path.join(data, 'records', name + '.wav')));
  });

  await t.test('the mode survives a reload', async () => {
    await page.reload();
    await loaded();
    assert.equal(await tab('Диктофон').getAttribute('aria-selected'), 'true');
    assert.equal(await page.getByRole('textbox', { name: 'Расшифровка' }).isVisible(), true);
    await tab('Текст').click();
    await page.reload();
    await loaded();
    assert.equal(await tab('Текст').getAttribute('aria-selected'), 'true');
  });

  await t.test('quit ends the program', async () => {
    await page.evaluate(() => { rpc('quit'); });
    assert.equal(await exited(child), 0);
  });
});

// Dictated phrases that look like Markdown stay the text that was said.
const MARKUP = ['1990. Год рождения.', '- тире, *звёздочки*, ~~зачёркнутое~~, <u>тег</u>, | черта и \\ обратная.'];

test('dictated text that looks like markup reads back as said', { timeout: 120000 }, async (t) => {
  const { child, url, page } = await startWithPhrases(t, 'slogar-markup-', MARKUP);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Готово'));
  const text = page.getByRole('textbox', { name: 'Текст' });
  await text.click();
  await page.getByRole('button', { name: 'Запись', exact: true }).click();
  const said = MARKUP.join(' ');
  await page.waitForFunction((want) => document.getElementById('ed-text').textContent.length >= want.length, said);
  await page.getByRole('button', { name: STOP }).click();
  const got = await text.evaluate((el) => ({
    text: el.textContent,
    markup: [...el.querySelectorAll('ol, ul, li, b, strong, i, em, s, u, h1, h2, h3, blockquote, table')].map((n) => n.tagName),
  }));
  assert.deepEqual(got, { text: said, markup: [] });
  await page.evaluate(() => { rpc('quit'); });
  assert.equal(await exited(child), 0);
});
