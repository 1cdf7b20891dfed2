// What the editor must do the same in every browser engine the pages run in
// (Chromium here, WebKitGTK in the Linux window): the dialect case table's
// round trip, run inside the page, and a short editing session by clicks and
// keys through a small driver.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const CASES = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'dialect', 'cases.json'), 'utf8'));

// Runs in the page (the main page: `rich` loaded): every case rendered, read
// back and read as plain text; returns the differences, [] when none.
function dialectMismatches(cases) {
  const ed = document.createElement('div');
  ed.contentEditable = 'true';
  document.body.appendChild(ed);
  const out = [];
  const same = (name, what, got, want) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) out.push({ name, what, got, want });
  };
  for (const c of cases) {
    same(c.name, 'html', rich.toHtml(c.md), c.html);
    ed.innerHTML = rich.toHtml(c.md);
    same(c.name, 'canonical', rich.serialize(ed, null), c.canonical);
    ed.innerHTML = rich.toHtml(c.canonical);
    same(c.name, 'canonical is stable', rich.serialize(ed, null), c.canonical);
    same(c.name, 'plain', rich.plain(c.md), c.plain);
    if (c.fromHtml) {
      ed.innerHTML = c.fromHtml;
      same(c.name, 'from HTML', rich.serialize(ed, null), c.canonical);
    }
    if (c.sel) {
      ed.focus();
      const range = rich.set(ed, c.md, c.sel[0], c.sel[1]);
      const sel = document.getSelection();
      sel.removeAllRanges();
      if (range) sel.addRange(range);
      const got = rich.get(ed);
      same(c.name, 'selection', [got.text, got.a, got.b], [c.canonical, ...c.selCanonical]);
    }
  }
  ed.remove();
  return out;
}

// Runs in the page: for each page font, whether a face for Cyrillic letters
// (fonts.css, served from the page tree) has loaded.
async function cyrillicFaces() {
  const out = {};
  for (const family of ['Lora', 'Cormorant Garamond']) {
    const faces = await document.fonts.load('16px "' + family + '"', 'Съешь ещё этих мягких булок');
    out[family] = faces.some((f) => f.status === 'loaded' && /U\+0*400-0*45F/i.test(f.unicodeRange));
  }
  return out;
}

// A word-processor fragment on the clipboard, with a handler and a script
// that must not run.
const PASTED = '<meta charset="utf-8"><p style="margin-bottom: 0cm; color: red"><font face="Liberation Serif">' +
  '<b>Итоги</b> встречи</font></p><ul><li><p style="margin-bottom: 0cm">первое</p></li><li><p>второе</p></li></ul>' +
  '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>';
const PASTED_MD = '**Итоги** встречи\n- первое\n- второе';

// Runs in the page: pastes `html` into the empty "Текст" editor; resolves
// with its Markdown and whether any pasted code ran.
async function pasteHtml(html) {
  const el = document.getElementById('ed-text');
  el.focus();
  const data = new DataTransfer();
  data.setData('text/html', html);
  el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  await new Promise((r) => setTimeout(r, 100));
  return { md: rich.get(el).text, ran: window.pwned !== undefined };
}

// The editing session and the Markdown expected after each step. `drv` has
// click(css), type(text), press(key: 'Enter' | 'Tab') and markdown() (of the
// "Текст" editor); the editor starts empty and focused.
const EDITING = [
  ['bold on, a word, bold off, more', async (drv) => {
    await drv.click('[data-fmt=bold]');
    await drv.type('Жирный');
    await drv.click('[data-fmt=bold]');
    await drv.type(' текст');
  }, '**Жирный** текст'],
  ['a heading', async (drv) => {
    await drv.press('Enter');
    await drv.click('[data-fmt=h1]');
    await drv.type('Заголовок');
  }, '**Жирный** текст\n# Заголовок'],
  ['a list, its second item indented by Tab', async (drv) => {
    await drv.press('Enter');
    await drv.click('[data-fmt=ul]');
    await drv.type('один');
    await drv.press('Enter');
    await drv.type('два');
    await drv.press('Tab');
  }, '**Жирный** текст\n# Заголовок\n- один\n  - два'],
  ['a table: Tab moves to the next cell, the last cell\'s Tab adds a row', async (drv) => {
    await drv.press('Enter');
    await drv.press('Enter');
    await drv.press('Enter');
    await drv.click('[data-fmt=table]');
    await drv.type('А');
    await drv.press('Tab');
    await drv.type('Б');
    for (let i = 0; i < 7; ++i) await drv.press('Tab');
    await drv.type('В');
    await drv.press('Tab');
    await drv.type('Г');
  }, '**Жирный** текст\n# Заголовок\n- один\n  - два\n| А | Б |  |\n| --- | --- | --- |\n|  |  |  |\n|  |  | В |\n| Г |  |  |\n'],
];

module.exports = { CASES, dialectMismatches, cyrillicFaces, PASTED, PASTED_MD, pasteHtml, EDITING };
