// Tests of the rich-text module in jsdom: the shared case table, seeded
// round-trip properties, selection offsets, pasted HTML and hostile input.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const SOURCE = fs.readFileSync(path.join(__dirname, 'rich.js'), 'utf8');
const CASES = JSON.parse(fs.readFileSync(path.join(__dirname, '../../tests/dialect/cases.json'), 'utf8'));

// A page with one editor and the module loaded the way the page loads it.
// "dangerously" lets inline handlers run, so a test can see that none does.
function page() {
  const dom = new JSDOM('<!doctype html><body><div id="ed" contenteditable="true"></div></body>',
    { runScripts: 'dangerously' });
  const w = dom.window;
  w.eval(SOURCE);
  const ed = w.document.getElementById('ed');
  return {
    w,
    rich: w.rich,
    ed,
    // Renders md with a..b, applies the range as the page does, reads back.
    roundTrip(md, a, b) {
      const range = w.rich.set(ed, md, a, b);
      const sel = w.document.getSelection();
      sel.removeAllRanges();
      if (range) sel.addRange(range);
      return w.rich.get(ed);
    },
    canonical(md) {
      ed.innerHTML = w.rich.toHtml(md);
      return w.rich.serialize(ed, null);
    },
  };
}

// Deterministic pseudo-random numbers for the generated documents.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('case table: html, canonical Markdown, plain text and selection', () => {
  const p = page();
  for (const c of CASES) {
    const where = `case "${c.name}"`;
    assert.equal(p.rich.toHtml(c.md), c.html, where);
    assert.equal(p.canonical(c.md), c.canonical, where);
    assert.equal(p.canonical(c.canonical), c.canonical, where + ' (canonical is stable)');
    assert.equal(p.rich.plain(c.md), c.plain, where);
    if (c.sel) {
      const got = p.roundTrip(c.md, c.sel[0], c.sel[1]);
      assert.deepEqual([got.text, got.a, got.b], [c.canonical, ...c.selCanonical], where);
    }
    if (c.fromHtml) {
      p.ed.innerHTML = c.fromHtml;
      assert.equal(p.rich.serialize(p.ed, null), c.canonical, where + ' (from HTML)');
    }
  }
});

// Canonical documents: every form the editor writes, nested and mixed.
function generateDocument(next) {
  const pick = (list) => list[Math.floor(next() * list.length)];
  const word = () => pick(['слово', 'текст', 'Word', 'ёж', '😀', 'a\\*b', 'x\\|y', 'c\\\\d', '\\~', '\\<u>',
    '#1', '(скобки)', 'v1.2', '_x_', '`код`', 'a>b']);
  // A form is never nested in itself: the editor writes that only once.
  const inline = (depth, inside = '') => {
    const parts = [];
    const n = 1 + Math.floor(next() * 4);
    for (let i = 0; i < n; i++) {
      const form = depth < 2 ? Math.floor(next() * 9) : 0;
      if (form === 1 && !inside.includes('b')) parts.push('**' + inline(depth + 1, inside + 'b') + '**');
      else if (form === 2 && !inside.includes('i')) parts.push('*' + word() + '*');
      else if (form === 3 && !inside.includes('u')) parts.push('<u>' + inline(depth + 1, inside + 'u') + '</u>');
      else if (form === 4 && !inside.includes('s')) parts.push('~~' + word() + '~~');
      else if (form === 5) parts.push('<span style="font-size:' + pick(['9', '10.5', '14']) + 'pt">' + word() + '</span>');
      else if (form === 6) parts.push('<span style="font-family:' + pick(['Arial', 'Times New Roman']) + '">' + word() + '</span>');
      else parts.push(word());
    }
    return parts.join(' ');
  };
  const lines = [];
  const blocks = 1 + Math.floor(next() * 8);
  for (let b = 0; b < blocks; b++) {
    const kind = Math.floor(next() * 8);
    if (kind === 1) {
      lines.push('#'.repeat(1 + Math.floor(next() * 6)) + ' ' + inline(0));
    } else if (kind === 2) {
      const counters = [];
      let level = 0;
      const ordered = next() < 0.5;
      for (let i = 0, n = 1 + Math.floor(next() * 5); i < n; i++) {
        level = i === 0 ? 0 : Math.floor(next() * (level + 2));
        counters.length = level + 1;
        counters[level] = (counters[level] || 0) + 1;
        const numbered = ordered === (level % 2 === 0);
        lines.push('  '.repeat(level) + (numbered ? counters[level] + '. ' : '- ') + inline(1));
      }
      lines.push('');
    } else if (kind === 3) {
      lines.push('> ' + inline(0));
      lines.push('>');
      lines.push('> > ' + inline(1), '');
    } else if (kind === 4) {
      const cols = 1 + Math.floor(next() * 3);
      const row = () => '| ' + Array.from({ length: cols }, () => (next() < 0.2 ? '' : inline(1))).join(' | ') + ' |';
      lines.push(row(), '|' + ' --- |'.repeat(cols));
      for (let r = 0, n = Math.floor(next() * 3); r < n; r++) lines.push(row());
      lines.push('');
    } else if (kind === 5) {
      lines.push('---');
    } else if (kind === 6) {
      lines.push('');
    } else {
      lines.push(inline(0));
    }
  }
  return lines.join('\n');
}

// Every visible character with the forms in force on it (blanks left out,
// since written forms hug the words); line breaks as a pilcrow.
function formatted(p, md) {
  const box = p.w.document.createElement('div');
  box.innerHTML = p.rich.toHtml(md);
  let out = '';
  const walk = (node, forms) => {
    for (const ch of node.childNodes) {
      if (ch.nodeType === 3) {
        for (const c of ch.data) if (!/\s/.test(c)) out += c + '[' + [...forms].sort().join(',') + ']';
      } else if (ch.tagName === 'BR') {
        out += '¶';
      } else {
        const more = new Set(forms);
        if (/^(B|I|U|S)$/.test(ch.tagName)) more.add(ch.tagName);
        if (ch.tagName === 'SPAN') more.add(ch.getAttribute('style') || '');
        if (/^(DIV|H\d|LI|TD|TH)$/.test(ch.tagName)) out += '/' + ch.tagName;
        walk(ch, more);
      }
    }
  };
  walk(box, new Set());
  return out;
}

test('generated documents: the canonical form reads back as itself and keeps every character and its forms', () => {
  const p = page();
  const next = random(20261215);
  for (let i = 0; i < 300; i++) {
    const md = generateDocument(next);
    const canonical = p.canonical(md);
    const where = `document ${i}: ${JSON.stringify(md)}`;
    assert.equal(p.canonical(canonical), canonical, where);
    assert.equal(formatted(p, canonical), formatted(p, md), where);
  }
});

// Editor content as browser editing leaves it: nested and neighbouring
// inline formatting, line breaks, headings and lists.
function generateEditorDom(p, next) {
  const d = p.w.document;
  const pick = (list) => list[Math.floor(next() * list.length)];
  const inlineNodes = (depth) => {
    const out = [];
    for (let i = 0, n = 1 + Math.floor(next() * 4); i < n; i++) {
      const kind = depth < 3 ? Math.floor(next() * 9) : 0;
      if (kind >= 1 && kind <= 4) {
        const el = d.createElement(pick(['b', 'i', 'u', 's', 'strong', 'em']));
        el.append(...inlineNodes(depth + 1));
        out.push(el);
      } else if (kind === 5) {
        const span = d.createElement('span');
        span.style.fontSize = pick(['12pt', '16px']);
        span.append(...inlineNodes(depth + 1));
        out.push(span);
      } else if (kind === 6 && depth > 0) {
        out.push(d.createElement('br'));
      } else {
        out.push(d.createTextNode(pick(['a', 'слово', ' ', 'b c', '*', '~', '|', '\\', '<u>', '# ', '1. ', 'x ', ' y', '😀'])));
      }
    }
    return out;
  };
  const blocks = [];
  for (let b = 0, n = 1 + Math.floor(next() * 3); b < n; b++) {
    const kind = Math.floor(next() * 5);
    let el;
    if (kind === 0) {
      el = d.createElement('h' + (1 + Math.floor(next() * 3)));
      el.append(...inlineNodes(0));
    } else if (kind === 1) {
      el = d.createElement(pick(['ul', 'ol']));
      for (let i = 0, m = 1 + Math.floor(next() * 3); i < m; i++) {
        const li = d.createElement('li');
        li.append(...inlineNodes(0));
        el.append(li);
      }
      // Neighbouring lists of one kind are one list in Markdown.
      if (blocks.length && /^(UL|OL)$/.test(blocks[blocks.length - 1].tagName)) blocks.push(d.createElement('hr'));
    } else {
      el = d.createElement('div');
      el.append(...inlineNodes(0));
    }
    blocks.push(el);
  }
  return blocks;
}

test('re-rendering what browser editing built keeps its Markdown', () => {
  const p = page();
  const next = random(42);
  for (let i = 0; i < 400; i++) {
    p.ed.replaceChildren(...generateEditorDom(p, next));
    const html = p.ed.innerHTML;
    const md = p.rich.serialize(p.ed, null);
    assert.equal(p.canonical(md), md, `editor ${i}: ${html}`);
  }
});

test('set then get keeps the text and every reachable selection', () => {
  const p = page();
  const docs = [
    '# Заг\n**ж *и к*** т <u>п</u>\n- п\n  1. в\n> ц\n| a | **b** |\n| --- | --- |\n| 1\\|2 | <br>x |\n---\n',
    'a ~~b~~ <span style="font-size:12pt">c</span> d\\*e',
  ];
  for (const md of docs) {
    // Where a caret can stand: the offsets that reading back produces.
    const reachable = new Set();
    for (let a = 0; a <= md.length; a++) {
      const got = p.roundTrip(md, a, a);
      assert.equal(got.text, md, `caret ${a}`);
      assert.equal(got.a, got.b, `caret ${a}`);
      reachable.add(got.a);
      assert.deepEqual([p.roundTrip(md, got.a, got.a).a], [got.a], `caret ${a} moved to ${got.a} is stable`);
    }
    const stops = [...reachable].sort((x, y) => x - y);
    for (let i = 0; i < stops.length; i++) {
      for (let j = i; j < stops.length; j += 1 + (j % 4)) {
        const got = p.roundTrip(md, stops[i], stops[j]);
        assert.deepEqual([got.text, got.a, got.b], [md, stops[i], stops[j]], `selection ${stops[i]}..${stops[j]}`);
      }
    }
    // Offsets inside markup move to a place that reads back as itself.
    for (let a = 0; a <= md.length; a += 3) {
      for (let b = a; b <= md.length; b += 7) {
        const got = p.roundTrip(md, a, b);
        assert.equal(got.text, md);
        assert.ok(got.a <= got.b, `selection ${a}..${b}`);
        const again = p.roundTrip(md, got.a, got.b);
        assert.deepEqual([again.a, again.b], [got.a, got.b], `selection ${a}..${b}`);
      }
    }
  }
});

test('plain text: every offset pair reads back exactly, surrogate halves move on', () => {
  const p = page();
  const md = 'При, 😀 м\nвт 👍🏽';
  for (let a = 0; a <= md.length; a++) {
    for (let b = a; b <= md.length; b++) {
      const got = p.roundTrip(md, a, b);
      const onPair = (x) => (/[\uDC00-\uDFFF]/.test(md[x] || '') && /[\uD800-\uDBFF]/.test(md[x - 1] || '') ? x + 1 : x);
      assert.deepEqual([got.a, got.b], [onPair(a), Math.max(onPair(a), onPair(b))], `selection ${a}..${b}`);
    }
  }
});

test('get without a selection in the editor has no offsets; set without a returns nothing', () => {
  const p = page();
  assert.equal(p.rich.set(p.ed, '**x**'), undefined);
  const outside = p.w.document.createElement('p');
  outside.textContent = 'снаружи';
  p.w.document.body.appendChild(outside);
  const range = p.w.document.createRange();
  range.selectNodeContents(outside);
  p.w.document.getSelection().removeAllRanges();
  p.w.document.getSelection().addRange(range);
  assert.deepEqual({ ...p.rich.get(p.ed) }, { text: '**x**' });
});

test('fromPlain shows any text literally', () => {
  const p = page();
  const next = random(7);
  const pieces = ['# ', '## ', '- ', '+ ', '* ', '1. ', '2) ', '> ', '| ', '|', '*', '**', '~~', '<u>', '</u>',
    '<span style="font-size:40pt">', '</span>', '<br>', '\\', '---', '___', '  ', '\t', 'слово', '😀', '<', '`'];
  for (let i = 0; i < 300; i++) {
    const lines = [];
    for (let l = 0, n = 1 + Math.floor(next() * 4); l < n; l++) {
      let line = '';
      for (let k = 0, m = Math.floor(next() * 6); k < m; k++) line += pieces[Math.floor(next() * pieces.length)];
      lines.push(line);
    }
    const text = lines.join('\n');
    const md = p.rich.fromPlain(text);
    assert.equal(p.rich.plain(md), text, JSON.stringify(text));
    const box = p.w.document.createElement('div');
    box.innerHTML = p.rich.toHtml(md);
    for (const el of box.querySelectorAll('*')) assert.match(el.tagName, /^(DIV|BR)$/, JSON.stringify(text));
    assert.equal(p.canonical(md), md, JSON.stringify(text));
  }
  assert.equal(p.rich.fromPlain('a\r\nb\rc\uE000'), 'a\nb\nc');
});

test('HTML that the browser and word processors make reads as the dialect', () => {
  const p = page();
  const rows = [
    ['<div>a<br><br></div>', 'a\n', 'a trailing break keeps one empty line'],
    ['<div>a</div><br><div>b</div>', 'a\n\nb', 'a bare break between blocks is one empty line'],
    ['<div><i>a</i><i>b</i> <b>c</b><b>d</b></div>', '*ab* **cd**', 'neighbours with one format merge'],
    ['<div><i>a <i>b</i></i></div>', '*a b*', 'italic inside italic stays italic'],
    ['<div><b>x <b>y</b> z</b></div>', '**x y z**', 'bold inside bold stays one piece'],
    ['<div>a<span>&lt;</span>u&gt;b</div>', 'a\\<u>b', 'a tag split over text nodes stays text'],
    ['<div>a&nbsp;&nbsp;b</div>', 'a  b', 'non-breaking spaces become blanks'],
    ['<div>  - x</div><div>1) y</div><div>+ z</div>', '  \\- x\n\\1) y\n\\+ z', 'typed list markers stay text'],
    ['<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>', '- a\n  - b\n- c', 'lists nested inside an item'],
    ['<ol start="4"><li><p>a</p></li><li>  b</li></ol>', '4. a\n5. b', 'paragraph inside an item; blanks in front of an item dropped'],
    ['<ul>\n  loose <b>text</b>\n  <li>a</li>\n</ul>', '- loose **text**\n- a', 'loose text in a list is an item'],
    ['<table><tr><td> a </td><td><p>b</p><p>c</p></td></tr></table>', '| a | b c |\n| --- | --- |', 'cells are trimmed and flat'],
    ['<h2>x<br>y</h2>', '## x y', 'a heading stays one line'],
    ['<div>a<script>alert(1)</script><style>p{}</style>b</div>', 'ab', 'scripts and styles give nothing'],
    ['<pre>a\nb</pre>', 'a\nb', 'preformatted line feeds are lines'],
    ['<div><font face="Georgia">g</font> <span style="font-size:16px">s</span></div>',
      '<span style="font-family:Georgia">g</span> <span style="font-size:12pt">s</span>', 'fonts and sizes in points'],
  ];
  for (const [html, md, why] of rows) {
    p.ed.innerHTML = html;
    assert.equal(p.rich.serialize(p.ed, null), md, why);
  }
});

test('a pasted word-processor fragment reads without fonts', () => {
  const p = page();
  const fragment = '<html><head><style>p.MsoNormal{margin:0}</style></head><body>\r\n<!--StartFragment-->' +
    '<b style="font-weight:normal" id="docs-internal-guid-1"><p class=MsoNormal><span style="font-family:\'Times New Roman\'">Первый\r\nабзац</span>' +
    ' <span style="font-weight:700">жирно</span> <span style="font-style:italic">курсив</span></p>\r\n' +
    '<ul><li><p>пункт</p></li></ul>\r\n<p class=MsoNormal><o:p>&nbsp;</o:p></p></b><!--EndFragment--></body></html>';
  const doc = new p.w.DOMParser().parseFromString(fragment, 'text/html');
  assert.equal(p.rich.serialize(doc.body, null, { fonts: false }), 'Первый абзац **жирно** *курсив*\n- пункт\n ');
});

test('hostile text never becomes elements, attributes or running code', () => {
  const p = page();
  const hostile = ['<img src=x onerror="window.hit=1">', '"><svg onload="window.hit=1">',
    '<span style="font-size:12pt" onclick="window.hit=1">x</span>', '<script>window.hit=1</script>',
    '<span style="font-family:x\\" onmouseover=\\"window.hit=1">x</span>',
    '| <img src=x onerror="window.hit=1"> |', '- <u onclick="window.hit=1">x</u>'];
  const allowed = /^(DIV|BR|B|I|U|S|SPAN|H[1-6]|UL|OL|LI|BLOCKQUOTE|TABLE|THEAD|TBODY|TR|TH|TD|HR)$/;
  const check = (root, what) => {
    for (const el of root.querySelectorAll('*')) {
      assert.match(el.tagName, allowed, what);
      for (const attr of el.attributes) assert.match(attr.name, /^(style|start)$/, what);
      el.dispatchEvent(new p.w.Event('click'));
      el.dispatchEvent(new p.w.Event('mouseover'));
    }
    assert.equal(p.w.hit, undefined, what);
  };
  for (const s of hostile) {
    const box = p.w.document.createElement('div');
    box.innerHTML = p.rich.toHtml(s);
    check(box, 'toHtml ' + s);
    p.rich.set(p.ed, s, 0, 1);
    check(p.ed, 'set ' + s);
    assert.equal(p.rich.plain(p.rich.fromPlain(s)), s);
    // Pasted HTML read inertly: markup in it is dropped, its text escaped.
    const doc = new p.w.DOMParser().parseFromString(s, 'text/html');
    p.ed.innerHTML = p.rich.toHtml(p.rich.serialize(doc.body, null, { fonts: false }));
    check(p.ed, 'paste ' + s);
  }
});

test('huge and deeply nested input renders and reads back canonical', () => {
  const p = page();
  const inputs = [
    '> '.repeat(500) + 'глубоко',
    '<u>'.repeat(500) + 'x' + '</u>'.repeat(10),
    Array.from({ length: 100 }, (_, i) => ' '.repeat(2 * i) + '- ' + i).join('\n'),
    '**'.repeat(400) + '*a*'.repeat(300) + '<span style="'.repeat(100),
    'слово '.repeat(2000),
    '\n'.repeat(300),
  ];
  for (const md of inputs) {
    const canonical = p.canonical(md);
    assert.equal(p.canonical(canonical), canonical);
  }
  // Pasted HTML nested far deeper than any document keeps its text, and a
  // long pasted text with many line feeds is read in one pass.
  let doc = new p.w.DOMParser().parseFromString('<b><i>'.repeat(2000) + 'текст', 'text/html');
  assert.match(p.rich.serialize(doc.body, null), /текст/);
  doc = new p.w.DOMParser().parseFromString('<p>' + 'строка\r\n'.repeat(20000) + '</p>', 'text/html');
  assert.equal(p.rich.serialize(doc.body, null), 'строка '.repeat(20000));
});

// Dictation inserts a phrase at the caret: set then renders only the run of
// lines it went into. Each case, rendered over the old text, must equal a
// fresh full rendering of the new one: HTML, Markdown read back and the
// selection. `kept` is how many old top-level elements survive (0: the whole
// editor was rendered again).
test('an insertion renders only its lines, exactly as a full rendering', () => {
  const cases = [
    { name: 'start of a paragraph', old: 'Первая.\nВторая.\nТретья.', at: 0, put: 'Итак, ', kept: 2 },
    { name: 'middle of a paragraph', old: 'Первая.\nВторая фраза.\nТретья.', at: 14, put: ' длинная', kept: 2 },
    { name: 'end of the text', old: 'Первая.\n\nВторая.', at: 16, put: ' Третья.', kept: 2 },
    { name: 'inside a list item', old: 'Список:\n- один\n- два\n  - три\nпосле', at: 14, put: ' и ещё', kept: 2 },
    { name: 'inside a table cell', old: 'До\n| а | б |\n| --- | --- |\n| в | г |\nниже', at: 31, put: 'жж', kept: 2 },
    { name: 'in a quote', old: '> цитата\n> вторая\nтекст', at: 17, put: ' строка', kept: 1 },
    { name: 'in a heading', old: 'текст\n# Заголовок\nещё', at: 17, put: ' второй', kept: 2 },
    { name: 'bold closed by the insertion', old: 'было **жирно\nдальше', at: 12, put: '** вот', kept: 1 },
    { name: 'a rule completed at the caret', old: 'текст\n--\nещё', at: 8, put: '-', kept: 2 },
    { name: 'astral characters', old: 'Смайл 😀 тут\n𝔸𝔹', at: 8, put: ' 🎉 ура', kept: 1 },
    { name: 'between astral characters', old: 'до\n𝔸𝔹', at: 5, put: '😀', kept: 1 },
    { name: 'CR LF line breaks', old: 'Первая.\r\n\r\nВторая.\r\nТретья.', at: 18, put: ' Ещё.', kept: 3 },
    { name: 'a paragraph that becomes a list item', old: 'текст\n- пункт\nещё', at: 0, put: '- ', kept: 0 },
    { name: 'a new paragraph', old: 'Первая.\nВторая.', at: 15, put: '\r\n\r\nТретья.', kept: 0 },
    { name: 'not an insertion', old: 'Первая.\nВторая.', at: 0, put: '', kept: 0 },
    { name: 'selection outside the inserted line', old: 'Первая.\nВторая.', at: 15, put: ' Ещё.', select: [0, 3], kept: 0 },
  ];
  for (const c of cases) {
    const text = c.old.slice(0, c.at) + c.put + c.old.slice(c.at);
    const [a, b] = c.select || [c.at + c.put.length, c.at + c.put.length];
    const patched = page();
    patched.rich.set(patched.ed, c.old, c.at, c.at);
    const before = new Set(patched.ed.children);
    const got = patched.roundTrip(text, a, b);
    const full = page();
    const want = full.roundTrip(text, a, b);
    const kept = Array.from(patched.ed.children).filter((el) => before.has(el)).length;
    assert.equal(patched.ed.innerHTML, full.ed.innerHTML, c.name);
    assert.deepEqual({ text: got.text, a: got.a, b: got.b }, { text: want.text, a: want.a, b: want.b }, c.name);
    assert.equal(kept, c.kept, c.name);
  }
});

test('after the editor was edited in the page, an insertion renders everything again', () => {
  const p = page();
  p.rich.set(p.ed, 'Первая.\nВторая.', 0, 0);
  p.ed.firstChild.textContent = 'Правка.';
  const before = new Set(p.ed.children);
  const text = 'Первая.\nВторая. Ещё.';
  const got = p.roundTrip(text, text.length, text.length);
  assert.equal(Array.from(p.ed.children).filter((el) => before.has(el)).length, 0);
  const full = page();
  const want = full.roundTrip(text, text.length, text.length);
  assert.equal(p.ed.innerHTML, full.ed.innerHTML);
  assert.deepEqual({ text: got.text, a: got.a, b: got.b }, { text: want.text, a: want.a, b: want.b });
});

test('phrase after phrase, each rendered in place, reads as the whole text rendered once', () => {
  const p = page();
  let text = '# Встреча\n- пункт\n\n| а | б |\n| --- | --- |\n| в | г |\nГоворящий 1:';
  p.rich.set(p.ed, text, text.length, text.length);
  let heading = p.ed.firstElementChild;
  const steps = [[text.length, ' раз', true], [18, ' два', true], [57, ' три', true], [9, ' 😀', false],
    [0, 'Итог: ', false], [text.length, ' конец', true]];
  for (const [at, phrase, headingKept] of steps) {
    text = text.slice(0, at) + phrase + text.slice(at);
    const got = p.roundTrip(text, at + phrase.length, at + phrase.length);
    const full = page();
    const want = full.roundTrip(text, at + phrase.length, at + phrase.length);
    assert.equal(p.ed.innerHTML, full.ed.innerHTML, phrase);
    assert.deepEqual({ text: got.text, a: got.a, b: got.b }, { text: want.text, a: want.a, b: want.b });
    assert.equal(p.ed.firstElementChild === heading, headingKept, phrase);
    heading = p.ed.firstElementChild;
  }
});
