// Rich-text editing for the page editors and chat bubbles.
//
// Inside the page an editor is an editable HTML block; everywhere else its
// content is Markdown of the program's own dialect, one paragraph per line.
// This module converts between the two and carries the selection through both
// directions as UTF-16 offsets into the Markdown:
//
//   rich.toHtml(md)                 -> HTML string (all text escaped)
//   rich.serialize(el, range, opts) -> Markdown; opts.fonts === false drops font spans
//   rich.get(el)                    -> {text, a, b, range}; a, b only when the
//                                      document selection lies inside el
//   rich.set(el, md, a, b)          -> renders md into el, returns the Range for
//                                      a..b without applying it (nothing without a)
//   rich.plain(md)                  -> plain text (clipboard, "txt" export)
//   rich.fromPlain(text)            -> Markdown that shows text literally
//
// Every page loads it with a script tag (it defines `rich`); node tests
// require it or evaluate it inside a jsdom window. It needs a DOM document but
// never layout: rendering builds elements with createElement and text nodes,
// never by parsing HTML, so text from outside cannot become markup.
//
// The selection travels as two private-use characters, U+E000 (start) and
// U+E001 (end), inserted while converting and removed before any text leaves
// the module; the same characters arriving from outside are dropped on entry.
(function () {
  'use strict';

  const A = '\uE000';
  const B = '\uE001';
  const MARKS = /[\uE000\uE001]/g;
  const FONTS = ['Calibri', 'Arial', 'Times New Roman', 'Georgia', 'Verdana', 'Segoe UI', 'Courier New'];
  // Characters that a backslash turns into plain text.
  const LITERAL = '\\*~|#>+-.`_<[]()!0123456789';
  // Quotes, lists and inline forms nest at most this deep; deeper input is
  // read as text, so hostile documents cannot exhaust the stack.
  const MAX_NEST = 32;
  // Pasted HTML deeper than this is read as plain text.
  const MAX_DOM_DEPTH = 200;

  const HEADING = /^(#{1,6})[ \t](.*)$/s;
  const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t](.*)$/s;
  const RULE = /^(-{3,}|\*{3,}|_{3,})[ \t]*$/;
  const TABLE_SEPARATOR = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;
  const SPAN_TAG = /^<span((?:\s+[^\s"'<>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'<>=`]+))?)*)\s*>/;
  const SPAN_ATTR = /\s+([^\s"'<>/=]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s"'<>=`]+))?/g;

  const BLOCKS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'BLOCKQUOTE',
    'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'TD', 'TH', 'HR', 'PRE', 'SECTION', 'ARTICLE', 'HEADER',
    'FOOTER', 'FIGURE', 'DL', 'DT', 'DD']);
  // Elements whose content never becomes text.
  const SILENT = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'HEAD', 'TITLE', 'META', 'LINK',
    'IFRAME', 'OBJECT', 'EMBED', 'SVG', 'MATH', 'CANVAS', 'VIDEO', 'AUDIO', 'IMG', 'INPUT', 'SELECT',
    'TEXTAREA', 'BUTTON']);
  // Block elements that give nothing when met inside running text.
  const NOT_INLINE = new Set(['UL', 'OL', 'TABLE', 'HR']);

  const isMark = (c) => c === A || c === B;
  const clean = (s) => s.replace(MARKS, '');
  const tagOf = (node) => (node.nodeType === 1 ? node.tagName.toUpperCase() : '');
  const isBlock = (node) => BLOCKS.has(tagOf(node));

  // ---------------------------------------------------------------- entry

  // Strips selection characters and turns CR LF and lone CR into LF, moving
  // the given offsets with the text.
  function normalize(text, offsets) {
    const src = String(text == null ? '' : text);
    let out = '';
    const moved = offsets.map(() => 0);
    for (let i = 0; i < src.length; i++) {
      const c = src[i];
      const drop = isMark(c) || (c === '\r' && src[i + 1] === '\n');
      if (!drop) out += c === '\r' ? '\n' : c;
      if (drop) offsets.forEach((o, k) => { if (o > i) moved[k]++; });
    }
    return { text: out, offsets: offsets.map((o, k) => o - moved[k]) };
  }

  function documentFor(node) {
    const owner = node ? node.ownerDocument || node : globalThis.document;
    if (!owner) throw new Error('rich: no document');
    return owner;
  }

  // An inert document: nothing built in it loads or runs.
  const inertDocs = new WeakMap();
  function inertDocument() {
    const owner = documentFor(null);
    let doc = inertDocs.get(owner);
    if (!doc) {
      doc = owner.implementation.createHTMLDocument('');
      inertDocs.set(owner, doc);
    }
    return doc;
  }

  // ------------------------------------------------------ Markdown -> DOM

  // A line without its selection characters, and where they stood.
  function unmark(line) {
    if (line.indexOf(A) < 0 && line.indexOf(B) < 0) return { text: line, marks: [] };
    let text = '';
    const marks = [];
    for (const c of line) {
      if (isMark(c)) marks.push({ at: text.length, c });
      else text += c;
    }
    return { text, marks };
  }

  // Marks moved into text that lost `cut` leading characters; marks that stood
  // in the cut part go to its front.
  function shift(marks, cut) {
    return marks.map((m) => ({ at: Math.max(0, m.at - cut), c: m.c }));
  }

  function remark(text, marks) {
    let out = '';
    let k = 0;
    for (let i = 0; i <= text.length; i++) {
      while (k < marks.length && marks[k].at <= i) out += marks[k++].c;
      if (i < text.length) out += text[i];
    }
    return out;
  }

  function markText(doc, marks) {
    return doc.createTextNode(marks.map((m) => m.c).join(''));
  }

  // The last node that shows in an element's running text, looking into
  // inline elements and past empty text nodes.
  function lastLeaf(nodes) {
    for (let i = nodes.length - 1; i >= 0; i--) {
      const node = nodes[i];
      if (node.nodeType === 3) {
        if (node.data === '') continue;
        return node;
      }
      if (node.nodeType !== 1) continue;
      if (tagOf(node) === 'BR' || isBlock(node) || !node.firstChild) return node;
      return lastLeaf(node.childNodes) || node;
    }
    return null;
  }

  // A CSS size in points when it is given in points or pixels and lies in
  // 0..400 pt (rounded to half points), else 0.
  function points(size) {
    const m = /^(\d+(?:\.\d+)?|\.\d+)(px|pt)$/.exec(size.trim());
    if (!m) return 0;
    const pt = Math.round(parseFloat(m[1]) * (m[2] === 'px' ? 0.75 : 1) * 2) / 2;
    return pt > 0 && pt <= 400 ? pt : 0;
  }

  // Sets the font of a span from a style attribute: only font-family and
  // font-size survive, and the browser's own parser checks their values.
  function applyFontStyle(span, style) {
    for (const part of style.split(';')) {
      const colon = part.indexOf(':');
      if (colon < 0) continue;
      const name = part.slice(0, colon).trim().toLowerCase();
      const value = part.slice(colon + 1).trim().replace(/["'<>]/g, '').trim();
      if (name === 'font-family') span.style.fontFamily = value;
      else if (name === 'font-size' && points(value)) span.style.fontSize = value;
    }
  }

  // The style attribute of a span start tag at text[i], or null.
  function spanTag(text, i) {
    const m = SPAN_TAG.exec(text.slice(i, i + 300));
    if (!m) return null;
    SPAN_ATTR.lastIndex = 0;
    let a;
    while ((a = SPAN_ATTR.exec(m[1]))) {
      if (a[1].toLowerCase() === 'style' && a[2] && a[2][0] === '"') {
        return { length: m[0].length, style: a[2].slice(1, -1) };
      }
    }
    return null;
  }

  const TOKEN_TAGS = { '**': 'b', '*': 'i', '~~': 's', u: 'u', span: 'span' };

  // Renders one line of inline Markdown into parent; tells whether it gave
  // any text or line break.
  function inline(doc, parent, text, marks) {
    const stack = [];
    let buf = '';
    let shows = false;
    let next = 0;
    const top = () => (stack.length ? stack[stack.length - 1].el : parent);
    const flush = () => {
      if (buf) top().appendChild(doc.createTextNode(buf));
      if (!shows && buf && clean(buf) !== '') shows = true;
      buf = '';
    };
    const marksUpTo = (pos) => {
      while (next < marks.length && marks[next].at <= pos) buf += marks[next++].c;
    };
    const open = (kind, style) => {
      const el = doc.createElement(TOKEN_TAGS[kind]);
      if (style) applyFontStyle(el, style);
      top().appendChild(el);
      stack.push({ kind, el, style });
    };
    const close = (kind) => {
      let k = stack.length - 1;
      while (k >= 0 && stack[k].kind !== kind) k--;
      if (k < 0) return;
      const above = stack.splice(k);
      for (const form of above) {
        if (!form.el.firstChild) form.el.remove();
      }
      for (const form of above.slice(1)) open(form.kind, form.style);
    };
    const isOpen = (kind) => stack.some((f) => f.kind === kind);

    const n = text.length;
    let i = 0;
    while (i < n) {
      marksUpTo(i);
      const c = text[i];
      if (c === '\\' && i + 1 < n && LITERAL.includes(text[i + 1])) {
        buf += text[i + 1];
        i += 2;
        continue;
      }
      if (c === '<') {
        if (text.startsWith('<br>', i)) {
          flush();
          top().appendChild(doc.createElement('br'));
          shows = true;
          i += 4;
          continue;
        }
        if (text.startsWith('</u>', i) || text.startsWith('</span>', i)) {
          flush();
          close(text[i + 2] === 'u' ? 'u' : 'span');
          i += text[i + 2] === 'u' ? 4 : 7;
          continue;
        }
        if (stack.length < MAX_NEST && text.startsWith('<u>', i)) {
          flush();
          open('u');
          i += 3;
          continue;
        }
        const tag = stack.length < MAX_NEST && text.startsWith('<span', i) ? spanTag(text, i) : null;
        if (tag) {
          flush();
          open('span', tag.style);
          i += tag.length;
          continue;
        }
      }
      if (c === '*' || c === '~') {
        const token = text.startsWith('**', i) ? '**' : text.startsWith('~~', i) ? '~~' : c === '*' ? '*' : '';
        if (token) {
          const after = i + token.length;
          if (isOpen(token)) {
            flush();
            close(token);
          } else if (stack.length < MAX_NEST && after < n && !/\s/.test(text[after]) &&
                     text.indexOf(token, after + 1) >= 0) {
            flush();
            open(token);
          } else {
            buf += token;
          }
          i = after;
          continue;
        }
      }
      buf += c;
      i++;
    }
    marksUpTo(n);
    flush();
    while (stack.length) {
      const form = stack.pop();
      if (!form.el.firstChild) form.el.remove();
    }
    return shows;
  }

  // Inline content of a block; an empty block, or one whose text ends in a
  // line break, gets a placeholder break so that the line shows.
  function inlineBlock(doc, el, text, marks) {
    const shows = inline(doc, el, text, marks);
    const last = lastLeaf(el.childNodes);
    if (!shows || (last && tagOf(last) === 'BR')) el.appendChild(doc.createElement('br'));
  }

  // Splits a table row into cells: the text of each and where it stood.
  function splitRow(text) {
    let start = 0;
    let end = text.length;
    while (start < end && /\s/.test(text[start])) start++;
    while (end > start && /\s/.test(text[end - 1])) end--;
    if (text[start] === '|') start++;
    const raw = [];
    let from = start;
    for (let k = start; k < end; k++) {
      if (text[k] === '\\' && k + 1 < end) {
        k++;
      } else if (text[k] === '|') {
        raw.push([from, k]);
        from = k + 1;
      }
    }
    if (from < end || raw.length === 0) raw.push([from, end]);
    return raw.map(([s, e]) => {
      let a = s;
      let b = e;
      while (a < b && (text[a] === ' ' || text[a] === '\t')) a++;
      while (b > a && (text[b - 1] === ' ' || text[b - 1] === '\t')) b--;
      return { text: text.slice(a, b), start: a, end: b, rawEnd: e };
    });
  }

  function cellMarks(cells, marks) {
    const per = cells.map(() => []);
    for (const m of marks) {
      let k = cells.findIndex((cell) => m.at <= cell.rawEnd);
      if (k < 0) k = cells.length - 1;
      const cell = cells[k];
      per[k].push({ at: Math.min(Math.max(m.at, cell.start), cell.end) - cell.start, c: m.c });
    }
    return per;
  }

  function renderTable(doc, parent, rows) {
    const head = rows.length >= 2 && TABLE_SEPARATOR.test(rows[1].text);
    const parsed = [];
    rows.forEach((row, r) => {
      if (head && r === 1) {
        // The separator row shows nothing: its marks go to the end of the header.
        const header = parsed[0];
        const last = header.marks[header.marks.length - 1];
        const at = header.cells[header.cells.length - 1].text.length;
        row.marks.forEach((m) => last.push({ at, c: m.c }));
        return;
      }
      const cells = splitRow(row.text);
      parsed.push({ cells, marks: cellMarks(cells, row.marks) });
    });
    const width = Math.max(...parsed.map((p) => p.cells.length));
    const table = doc.createElement('table');
    let section = null;
    parsed.forEach((row, r) => {
      const isHead = head && r === 0;
      if (!section || (r === 1 && head)) {
        section = doc.createElement(isHead ? 'thead' : 'tbody');
        table.appendChild(section);
      }
      const tr = doc.createElement('tr');
      for (let k = 0; k < width; k++) {
        const cell = doc.createElement(isHead ? 'th' : 'td');
        const c = row.cells[k];
        inlineBlock(doc, cell, c ? c.text : '', c ? row.marks[k] : []);
        tr.appendChild(cell);
      }
      section.appendChild(tr);
    });
    parent.appendChild(table);
  }

  function renderList(doc, parent, items, i, level) {
    let list = null;
    while (i < items.length && items[i].level >= level) {
      const item = items[i];
      if (item.level > level && list) {
        i = renderList(doc, list, items, i, level + 1);
        continue;
      }
      const tag = item.ordered ? 'ol' : 'ul';
      if (!list || tagOf(list) !== tag.toUpperCase()) {
        list = doc.createElement(tag);
        if (item.ordered && item.num !== 1) list.setAttribute('start', String(item.num));
        parent.appendChild(list);
      }
      const li = doc.createElement('li');
      inlineBlock(doc, li, item.text, item.marks);
      list.appendChild(li);
      i++;
    }
    return i;
  }

  // Renders the block that begins at line i (with the lines it takes) into
  // `parent`; returns the index of the line after it.
  function blockAt(doc, parent, lines, i, depth) {
    const { text, marks } = unmark(lines[i]);
    let m = HEADING.exec(text);
    if (m) {
      const h = doc.createElement('h' + m[1].length);
      inlineBlock(doc, h, m[2], shift(marks, m[1].length + 1));
      parent.appendChild(h);
      return i + 1;
    }
    if (text[0] === '>' && depth < MAX_NEST) {
      const inner = [];
      for (; i < lines.length; i++) {
        const line = unmark(lines[i]);
        if (line.text[0] !== '>') break;
        const cut = line.text[1] === ' ' ? 2 : 1;
        inner.push(remark(line.text.slice(cut), shift(line.marks, cut)));
      }
      const quote = doc.createElement('blockquote');
      blocks(doc, quote, inner, depth + 1);
      parent.appendChild(quote);
      return i;
    }
    if (LIST_ITEM.test(text)) {
      const items = [];
      let previous = -1;
      for (; i < lines.length; i++) {
        const line = unmark(lines[i]);
        m = LIST_ITEM.exec(line.text);
        if (!m) break;
        const width = m[1].replace(/\t/g, '    ').length;
        const level = Math.min(Math.floor(width / 2), previous + 1, MAX_NEST - 1);
        previous = level;
        const ordered = /\d/.test(m[2][0]);
        const num = ordered ? parseInt(m[2], 10) : 1;
        const cut = m[1].length + m[2].length + 1;
        items.push({ level, ordered, num: Number.isFinite(num) ? num : 1, text: m[3], marks: shift(line.marks, cut) });
      }
      renderList(doc, parent, items, 0, 0);
      return i;
    }
    if (text.trim().startsWith('|')) {
      const rows = [];
      for (; i < lines.length; i++) {
        const line = unmark(lines[i]);
        if (!line.text.trim().startsWith('|')) break;
        rows.push(line);
      }
      renderTable(doc, parent, rows);
      return i;
    }
    if (RULE.test(text)) {
      if (marks.length) parent.appendChild(markText(doc, marks));
      parent.appendChild(doc.createElement('hr'));
      return i + 1;
    }
    const div = doc.createElement('div');
    inlineBlock(doc, div, text, marks);
    parent.appendChild(div);
    return i + 1;
  }

  // Renders `lines` as blocks into `parent`. `groups`, when given, gets each
  // block's {from, to} line indices (counted from `first`) and the number of
  // elements it became.
  function blocks(doc, parent, lines, depth, groups, first = 0) {
    let i = 0;
    while (i < lines.length) {
      const last = parent.lastChild;
      const next = blockAt(doc, parent, lines, i, depth);
      if (groups) {
        // Counted from the nodes added: a live child list would be counted
        // again after every append.
        let count = 0;
        for (let n = last ? last.nextSibling : parent.firstChild; n; n = n.nextSibling) count += n.nodeType === 1;
        groups.push({ from: first + i, to: first + next, count });
      }
      i = next;
    }
  }

  // How a line joins its neighbours at the top level: the lines of one
  // quote, one list or one table render together (blocks collects them the
  // same way); any other line is a block of its own.
  function lineKind(line) {
    const text = unmark(line).text;
    if (HEADING.test(text)) return 'single';
    if (text[0] === '>') return 'quote';
    if (LIST_ITEM.test(text)) return 'list';
    if (text.trim().startsWith('|')) return 'table';
    return 'single';
  }

  function build(doc, md, groups) {
    const frag = doc.createDocumentFragment();
    blocks(doc, frag, md.split('\n'), 0, groups);
    return frag;
  }

  function toHtml(md) {
    const doc = inertDocument();
    const box = doc.createElement('div');
    box.appendChild(build(doc, normalize(md, []).text));
    return box.innerHTML;
  }

  // ------------------------------------------------------ DOM -> Markdown

  // Escapes one character of text; `ahead` is the clean text after it.
  function escapeChar(c, ahead) {
    if (c === '\u00a0') return ' ';
    if (c === '\\' || c === '*' || c === '~' || c === '|') return '\\' + c;
    if (c === '<') {
      const rest = ahead.toLowerCase();
      const tags = ['u', '/u', 'span', '/span', 'br', '/br'];
      // Also escaped when the text ends before the tag could be told apart,
      // since the next text node may complete it.
      if (tags.some((t) => rest.startsWith(t) || (rest.length < t.length && t.startsWith(rest)))) return '\\<';
    }
    return c;
  }

  // A "<" that escapeChar escapes, for text without selection characters.
  const TAG_START = /<(?=\/?(?:u|span|br))|<(?=\/?(?:s|sp|spa|b)?$)/gi;

  // Up to six characters of s from i on, selection characters left out.
  function peek(s, i) {
    let out = '';
    for (; i < s.length && out.length < 6; i++) if (!isMark(s[i])) out += s[i];
    return out;
  }

  function escapeText(s) {
    let out = '';
    for (let i = 0; i < s.length; i++) if (!isMark(s[i])) out += escapeChar(s[i], peek(s, i + 1));
    return out;
  }

  // A paragraph line that would read as a block form gets a backslash in
  // front of it; list markers are looked for after any indentation.
  function lineEscape(line) {
    let p = 0;
    while (p < line.length && isMark(line[p])) p++;
    const rest = clean(line.slice(p));
    if (/^(#{1,6}[ \t]|>)/.test(rest) || /^(-{3,}|_{3,})[ \t]*$/.test(rest)) {
      return line.slice(0, p) + '\\' + line.slice(p);
    }
    let q = p;
    while (q < line.length && (line[q] === ' ' || line[q] === '\t' || isMark(line[q]))) q++;
    if (/^([-+]|\d{1,9}[.)])[ \t]/.test(clean(line.slice(q)))) return line.slice(0, q) + '\\' + line.slice(q);
    return line;
  }

  // Formatting that an inline element sets: bold and italic may be switched
  // off by its style (undefined when it says nothing), underline and
  // strike-through only added, font family and size in points.
  function formatsOf(el, fonts) {
    const tag = tagOf(el);
    const st = el.style || {};
    const weight = st.fontWeight || '';
    const slant = st.fontStyle || '';
    const deco = (st.textDecorationLine || '') + ' ' + (st.textDecoration || '');
    const own = {
      b: weight ? weight === 'bold' || weight === 'bolder' || parseInt(weight, 10) >= 600 : tag === 'B' || tag === 'STRONG' || undefined,
      i: slant ? slant === 'italic' || slant.startsWith('oblique') : tag === 'I' || tag === 'EM' || undefined,
      u: tag === 'U' || deco.includes('underline'),
      s: tag === 'S' || tag === 'STRIKE' || tag === 'DEL' || deco.includes('line-through'),
      family: '',
      size: 0,
    };
    if (fonts) {
      own.family = (st.fontFamily || (tag === 'FONT' ? el.getAttribute('face') || '' : ''))
        .replace(/["'<>;\u0000-\u001f]/g, '').replace(/\s+/g, ' ').trim();
      own.size = points(st.fontSize || '');
    }
    return own;
  }

  const NO_FORMATS = { b: false, i: false, u: false, s: false, family: '', size: 0 };

  function within(outer, own) {
    return {
      b: own.b === undefined ? outer.b : own.b,
      i: own.i === undefined ? outer.i : own.i,
      u: outer.u || own.u,
      s: outer.s || own.s,
      family: own.family || outer.family,
      size: own.size || outer.size,
    };
  }

  function spanStyle(f) {
    const parts = [];
    if (f.family) parts.push('font-family:' + f.family);
    if (f.size) parts.push('font-size:' + f.size + 'pt');
    return parts.join(';');
  }

  // Writes one line of running text: atoms are {t, f, blank} text with its
  // formatting, or {m} a selection character. A form covers each maximal run
  // of text that has it, less the blanks at both ends; selection characters
  // at a run's ends stay outside it. Forms open only where they begin and
  // close only where they end, so the same mark never closes and reopens at
  // one place (which would read as another mark). Forms that start together
  // nest from the outside in as span, strike-through, underline, italic,
  // bold. Italic inside italic is one italic run: written twice, "**" would
  // read back as bold.
  function writeLine(atoms) {
    const texts = atoms.filter((a) => a.t !== undefined);
    const cover = texts.map(() => ({ b: false, i: false, u: false, s: false, span: '' }));
    const mark = (key, valueOf) => {
      let j = 0;
      while (j < texts.length) {
        const value = valueOf(texts[j].f);
        if (!value) {
          j++;
          continue;
        }
        let end = j;
        while (end + 1 < texts.length && valueOf(texts[end + 1].f) === value) end++;
        let a = j;
        let b = end;
        while (a <= b && texts[a].blank) a++;
        while (b >= a && texts[b].blank) b--;
        for (let k = a; k <= b; k++) cover[k][key] = value;
        j = end + 1;
      }
    };
    for (const key of ['b', 'i', 'u', 's']) mark(key, (f) => f[key]);
    mark('span', spanStyle);

    let out = '';
    const stack = []; // open forms, outermost first: {key, value}
    const OPENERS = { b: '**', i: '*', s: '~~', u: '<u>' };
    const CLOSERS = { b: '**', i: '*', s: '~~', u: '</u>', span: '</span>' };
    const closeTo = (next) => {
      for (let k = stack.length - 1; k >= 0; k--) {
        const { key, value } = stack[k];
        if (next[key] === value) continue;
        out += CLOSERS[key];
        stack.splice(k, 1);
      }
    };
    const openTo = (next) => {
      for (const key of ['span', 's', 'u', 'i', 'b']) {
        if (!next[key] || stack.some((e) => e.key === key)) continue;
        out += key === 'span' ? '<span style="' + next.span + '">' : OPENERS[key];
        stack.push({ key, value: next[key] });
      }
    };
    let j = 0;
    for (const atom of atoms) {
      if (atom.t === undefined) {
        out += atom.m;
        continue;
      }
      openTo(cover[j]);
      out += atom.t;
      j++;
      closeTo(j < cover.length ? cover[j] : NO_FORMATS);
    }
    return out;
  }

  class Writer {
    constructor(range, fonts) {
      // The selection's ends, read once: a live range is slow to ask.
      this.range = range ? { startContainer: range.startContainer, startOffset: range.startOffset,
        endContainer: range.endContainer, endOffset: range.endOffset } : null;
      this.fonts = fonts;
      this.pending = '';
      this.placeholders = new Set();
      this.atoms = [];
      this.lineHasText = false;
      this.needSep = false;
    }

    marksAt(node, offset) {
      const r = this.range;
      if (!r) return '';
      return (r.startContainer === node && r.startOffset === offset ? A : '') +
             (r.endContainer === node && r.endOffset === offset ? B : '');
    }

    takePending() {
      const p = this.pending;
      this.pending = '';
      return p;
    }

    write(lines, line) {
      lines.push(this.takePending() + line);
    }

    // ---- running text as atoms

    mark(node, offset) {
      const m = this.marksAt(node, offset);
      for (const c of m) this.atoms.push({ m: c });
    }

    newLine() {
      this.atoms.push({ nl: true });
      this.lineHasText = false;
      this.needSep = false;
    }

    pushText(t, f, flat, blank = false) {
      if (this.needSep) {
        this.needSep = false;
        if (flat) this.atoms.push({ t: ' ', f: NO_FORMATS, blank: true });
        else this.newLine();
      }
      this.atoms.push({ t, f, blank });
      this.lineHasText = true;
    }

    lineBreak(o) {
      if (o.flat) this.pushText('<br>', o.f, true);
      else this.newLine();
    }

    // Text of a node as atoms of words and of blanks.
    text(node, o) {
      const data = node.data;
      const r = this.range;
      if ((!r || (r.startContainer !== node && r.endContainer !== node)) && !/[\r\n\uE000\uE001]/.test(data)) {
        // The common case, in one pass: no selection end, line feed or
        // selection character inside.
        const escaped = data.replace(/\u00a0/g, ' ').replace(/[\\*~|]/g, '\\$&').replace(TAG_START, '\\<');
        for (const run of escaped.match(/[ \t]+|[^ \t]+/g) || []) {
          this.pushText(run, o.f, o.flat, run[0] === ' ' || run[0] === '\t');
        }
        return;
      }
      let collapsing = false;
      let last = '';
      let word = '';
      let wordBlank = false;
      const flush = () => {
        if (word) this.pushText(word, o.f, o.flat, wordBlank);
        word = '';
      };
      const add = (t, blank) => {
        if (word && blank !== wordBlank) flush();
        word += t;
        wordBlank = blank;
        last = t[t.length - 1];
      };
      for (let k = 0; k <= data.length; k++) {
        if (this.marksAt(node, k)) {
          flush();
          this.mark(node, k);
        }
        if (k === data.length) break;
        const c = data[k];
        if (isMark(c)) continue;
        if (c === '\r' || c === '\n') {
          if (o.pre) {
            flush();
            if (!(c === '\r' && data[k + 1] === '\n')) this.lineBreak(o);
            last = '\n';
          } else if (!collapsing) {
            // Outside preformatted text a line feed is white space.
            collapsing = true;
            if (last !== ' ') add(' ', true);
          }
          continue;
        }
        if (collapsing && (c === ' ' || c === '\t')) continue;
        collapsing = false;
        const t = escapeChar(c, peek(data, k + 1));
        add(t, t === ' ' || t === '\t');
      }
      flush();
    }

    // Collects the running text of el's children from..to-1, each after the
    // selection characters that stand before it. o: {flat, pre, f, depth}.
    collect(el, from, to, o) {
      const kids = el.childNodes;
      for (let k = from; k < to; k++) {
        this.mark(el, k);
        const ch = kids[k];
        if (ch.nodeType === 3) {
          this.text(ch, o);
          continue;
        }
        if (ch.nodeType !== 1 || this.placeholders.has(ch)) continue;
        const tag = tagOf(ch);
        if (tag === 'BR') {
          this.lineBreak(o);
        } else if (SILENT.has(tag) || NOT_INLINE.has(tag)) {
          continue;
        } else if (o.depth > MAX_DOM_DEPTH) {
          const t = escapeText(ch.textContent || '').replace(/[\r\n]+/g, ' ');
          if (t) this.pushText(t, o.f, o.flat);
        } else {
          const inner = { ...o, pre: o.pre || tag === 'PRE', depth: o.depth + 1 };
          const block = BLOCKS.has(tag);
          // A block met in running text stands apart from the text around it.
          if (block && this.lineHasText) this.needSep = true;
          if (!block) inner.f = within(o.f, formatsOf(ch, this.fonts));
          this.collect(ch, 0, ch.childNodes.length, inner);
          this.mark(ch, ch.childNodes.length);
          if (block && this.lineHasText) this.needSep = true;
        }
      }
    }

    // Running text of el's children from..to-1 as Markdown lines joined by
    // line feeds (flat: one line, breaks written as "<br>").
    running(el, from, to, flat, depth) {
      this.findPlaceholders(Array.prototype.slice.call(el.childNodes, from, to));
      this.atoms = [];
      this.lineHasText = false;
      this.needSep = false;
      this.collect(el, from, to, { flat, pre: tagOf(el) === 'PRE', f: NO_FORMATS, depth });
      const lines = [[]];
      for (const atom of this.atoms) {
        if (atom.nl) lines.push([]);
        else lines[lines.length - 1].push(atom);
      }
      this.atoms = [];
      return lines.map(writeLine).join('\n');
    }

    // Marks the line-break placeholders of a block's running text.
    findPlaceholders(nodes) {
      const last = lastLeaf(nodes);
      if (last && tagOf(last) === 'BR') this.placeholders.add(last);
    }

    inlineOf(el, flat, depth) {
      const n = el.childNodes.length;
      return this.running(el, 0, n, flat, depth) + this.marksAt(el, n);
    }

    paragraph(lines, text) {
      for (const line of text.split('\n')) this.write(lines, lineEscape(line));
    }

    // Lines of an element whose children are read as blocks: running text
    // between block children makes paragraphs.
    blocks(el, lines, depth) {
      const kids = el.childNodes;
      let runStart = -1;
      const flush = (end) => {
        if (runStart < 0) return;
        const nodes = Array.prototype.slice.call(kids, runStart, end);
        const out = this.running(el, runStart, end, false, depth);
        const shows = clean(out) !== '' || nodes.some(hasBreak);
        if (shows) this.paragraph(lines, out);
        else this.pending += out;
        runStart = -1;
      };
      for (let k = 0; k < kids.length; k++) {
        const ch = kids[k];
        if (isBlock(ch) || holdsBlocks(ch)) {
          flush(k);
          this.pending += this.marksAt(el, k);
          this.block(ch, lines, depth + 1);
        } else if (runStart < 0 && ch.nodeType === 3 && /^[ \t]*[\r\n]\s*$/.test(ch.data)) {
          // Source formatting between blocks of pasted HTML.
          this.pending += this.marksAt(el, k);
        } else if (runStart < 0) {
          runStart = k;
        }
      }
      flush(kids.length);
      this.pending += this.marksAt(el, kids.length);
    }

    block(el, lines, depth) {
      const tag = tagOf(el);
      if (depth > MAX_DOM_DEPTH) {
        this.paragraph(lines, escapeText(el.textContent || '').replace(/\n/g, ' '));
        return;
      }
      if (/^H[1-6]$/.test(tag)) {
        this.write(lines, '#'.repeat(Number(tag[1])) + ' ' + this.inlineOf(el, false, depth).replace(/\n/g, ' '));
      } else if (tag === 'UL' || tag === 'OL') {
        this.list(el, lines, 0, depth);
      } else if (tag === 'BLOCKQUOTE') {
        const inner = [];
        this.blocks(el, inner, depth);
        for (const line of inner) lines.push(clean(line) === '' ? '>' + line : '> ' + line);
      } else if (tag === 'TABLE') {
        this.table(el, lines, depth);
      } else if (tag === 'HR') {
        this.write(lines, '---');
      } else if (holdsBlocks(el)) {
        this.blocks(el, lines, depth);
      } else {
        this.paragraph(lines, this.inlineOf(el, false, depth));
      }
    }

    list(el, lines, level, depth) {
      const ordered = tagOf(el) === 'OL';
      const start = parseInt(el.getAttribute('start'), 10);
      let n = Number.isFinite(start) ? start : 1;
      const kids = el.childNodes;
      const loose = (node) => node && (node.nodeType === 3 || (node.nodeType === 1 && !isBlock(node)));
      for (let k = 0; k <= kids.length; k++) {
        const ch = kids[k];
        let text;
        if (loose(ch) && /\S/.test(ch.textContent)) {
          // Loose running text in a list reads as an item of its own.
          let end = k + 1;
          while (loose(kids[end])) end++;
          text = trimBlanks(this.running(el, k, end, true, depth + 1));
          k = end - 1;
        } else {
          this.pending += this.marksAt(el, k);
          if (!ch || ch.nodeType !== 1) continue;
          if (tagOf(ch) === 'UL' || tagOf(ch) === 'OL') {
            this.list(ch, lines, level + 1, depth + 1);
            continue;
          }
          text = dropLeadingBlanks(this.inlineOf(ch, true, depth + 1));
        }
        this.write(lines, '  '.repeat(level) + (ordered ? n + '. ' : '- ') + text);
        n++;
        if (ch.nodeType === 1) for (const sub of nestedLists(ch)) this.list(sub, lines, level + 1, depth + 1);
      }
    }

    table(el, lines, depth) {
      const rows = [];
      const collect = (node) => {
        const kids = node.childNodes;
        for (let k = 0; k <= kids.length; k++) {
          const mk = this.marksAt(node, k);
          if (mk) rows.push(mk);
          if (k === kids.length) break;
          const tag = tagOf(kids[k]);
          if (tag === 'TR') rows.push(kids[k]);
          else if (tag === 'THEAD' || tag === 'TBODY' || tag === 'TFOOT') collect(kids[k]);
        }
      };
      collect(el);
      let first = true;
      for (const row of rows) {
        if (typeof row === 'string') {
          this.pending += row;
          continue;
        }
        const cells = [];
        const kids = row.childNodes;
        for (let k = 0; k <= kids.length; k++) {
          this.pending += this.marksAt(row, k);
          if (k === kids.length) break;
          const tag = tagOf(kids[k]);
          if (tag === 'TD' || tag === 'TH') cells.push(this.takePending() + trimBlanks(this.inlineOf(kids[k], true, depth + 1)));
        }
        if (!cells.length) cells.push(this.takePending());
        this.write(lines, '| ' + cells.join(' | ') + ' |');
        if (first) lines.push('|' + ' --- |'.repeat(cells.length));
        first = false;
      }
    }
  }

  function hasBreak(node) {
    if (tagOf(node) === 'BR') return true;
    for (const ch of node.childNodes) if (ch.nodeType === 1 && hasBreak(ch)) return true;
    return false;
  }

  // An inline element that holds blocks, the way some editors wrap a whole
  // fragment in one bold or span element.
  function holdsBlocks(el, depth = 0) {
    if (el.nodeType !== 1 || depth > MAX_DOM_DEPTH) return false;
    for (const ch of el.childNodes) {
      if (ch.nodeType !== 1) continue;
      if (isBlock(ch) || (!SILENT.has(tagOf(ch)) && holdsBlocks(ch, depth + 1))) return true;
    }
    return false;
  }

  // Lists inside a list item, outside any nested list.
  function nestedLists(el) {
    const out = [];
    for (const ch of el.childNodes) {
      const tag = tagOf(ch);
      if (tag === 'UL' || tag === 'OL') out.push(ch);
      else if (ch.nodeType === 1 && !SILENT.has(tag) && tag !== 'TABLE') out.push(...nestedLists(ch));
    }
    return out;
  }

  // Trims blanks and tabs at both ends, leaving selection characters in place.
  // An item's text without the blanks it begins with (a typed or pasted
  // item may begin with one, which the marker's blank already stands for;
  // dropping them all keeps the written form stable when it is read back);
  // selection characters in front keep their place.
  function dropLeadingBlanks(s) {
    const lead = /^[ \t\uE000\uE001]*/.exec(s)[0];
    return lead.replace(/[ \t]/g, '') + s.slice(lead.length);
  }

  function trimBlanks(s) {
    const lead = /^[ \t\uE000\uE001]*/.exec(s)[0];
    const rest = s.slice(lead.length);
    const trail = /[ \t\uE000\uE001]*$/.exec(rest)[0];
    return lead.replace(/[ \t]/g, '') + rest.slice(0, rest.length - trail.length) + trail.replace(/[ \t]/g, '');
  }

  function serialize(root, range, options) {
    const writer = new Writer(range || null, !(options && options.fonts === false));
    const lines = [];
    writer.blocks(root, lines, 0);
    const rest = writer.takePending();
    if (rest) {
      if (lines.length) lines[lines.length - 1] += rest;
      else lines.push(rest);
    }
    return lines.join('\n');
  }

  // ------------------------------------------------------ selection

  function get(el) {
    const doc = documentFor(el);
    const sel = doc.getSelection ? doc.getSelection() : null;
    let range = null;
    if (sel && sel.rangeCount) {
      const r = sel.getRangeAt(0);
      if (el.contains(r.startContainer) && el.contains(r.endContainer)) range = r;
    }
    if (!range) return { text: serialize(el, null) };
    const md = serialize(el, range);
    const text = clean(md);
    const ia = md.indexOf(A);
    const ib = md.indexOf(B);
    if (ia < 0 || ib < 0) return { text, a: text.length, b: text.length, range };
    const pa = ia - (ib < ia ? 1 : 0);
    const pb = ib - (ia < ib ? 1 : 0);
    return { text, a: Math.min(pa, pb), b: Math.max(pa, pb), range };
  }

  const isOffset = (v) => typeof v === 'number' && Number.isFinite(v);

  // An offset between the halves of a surrogate pair moves past the pair.
  function onCodePoint(text, at) {
    const lo = text.charCodeAt(at);
    const hi = text.charCodeAt(at - 1);
    return hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff ? at + 1 : at;
  }

  // What set last rendered into an editor, while nothing else has touched its
  // content: the Markdown without marks, its top-level runs of lines, and an
  // observer that notices any other change to the editor's content.
  const rendered = new WeakMap();

  // Changes that are not the editor's own class or style toggles.
  const foreign = (el, records) => records.some((m) => m.type !== 'attributes' || m.target !== el);

  function remember(el, text, groups) {
    const Observer = globalThis.MutationObserver || documentFor(el).defaultView?.MutationObserver;
    if (!Observer) return;
    let r = rendered.get(el);
    if (!r) {
      r = {};
      r.observer = new Observer((records) => { if (foreign(el, records)) r.groups = null; });
      rendered.set(el, r);
    }
    r.observer.observe(el, { childList: true, characterData: true, attributes: true, subtree: true });
    r.text = text;
    r.groups = groups;
  }

  // The last rendering of `el`, unless its content changed since; it is
  // forgotten until set remembers the next one. The observer rests while set
  // renders, so its own changes are not recorded.
  function lastRendering(el) {
    const r = rendered.get(el);
    if (!r) return null;
    const last = foreign(el, r.observer.takeRecords()) || !r.groups ? null : { text: r.text, groups: r.groups };
    r.groups = null;
    r.observer.disconnect();
    return last;
  }

  // The line of `text` around offset `p`: [start, end).
  function lineAround(text, p) {
    const end = text.indexOf('\n', p);
    return [text.lastIndexOf('\n', p - 1) + 1, end < 0 ? text.length : end];
  }

  // When `text` is the last rendering's text with a piece of one line
  // inserted (what dictation sends) and the selection lies in that line's
  // run of lines, renders only that run in place of its elements and returns
  // the nodes made; otherwise null, with the editor untouched. What it makes
  // is exactly what a full rendering of `marked` has there.
  function patch(doc, el, last, text, sa, sb, marked) {
    const old = last.text;
    const n = text.length - old.length;
    if (n <= 0) return null;
    let p = 0;
    while (p < old.length && old.charCodeAt(p) === text.charCodeAt(p)) p++;
    if (text.slice(p, p + n).indexOf('\n') >= 0 || text.slice(p + n) !== old.slice(p)) return null;
    // A line that changes its kind may join or leave its neighbours' run.
    const [oldStart, oldEnd] = lineAround(old, p);
    const [lineStart, lineEnd] = lineAround(text, p);
    if (lineKind(old.slice(oldStart, oldEnd)) !== lineKind(text.slice(lineStart, lineEnd))) return null;
    let line = 0;
    for (let k = old.indexOf('\n'); k >= 0 && k < p; k = old.indexOf('\n', k + 1)) line++;
    let g = 0;
    let element = 0;
    while (g < last.groups.length && last.groups[g].to <= line) element += last.groups[g++].count;
    const group = last.groups[g];
    if (!group || el.children.length !== last.groups.reduce((sum, r) => sum + r.count, 0)) return null;
    // Where the run's lines lie in the new text: [start, end).
    let start = 0;
    for (let k = 0; k < group.from; k++) start = text.indexOf('\n', start) + 1;
    let end = start;
    for (let k = group.from; k < group.to; k++) {
      const next = text.indexOf('\n', end);
      end = next < 0 ? text.length : next + (k + 1 < group.to ? 1 : 0);
    }
    if (sa < start || sb > end) return null;
    // Both marks lie in the run: it spans two more characters of `marked`.
    const frag = doc.createDocumentFragment();
    const groups = [];
    blocks(doc, frag, marked.slice(start, end + 2).split('\n'), 0, groups, group.from);
    if (groups.length !== 1 || groups[0].to !== group.to) return null;
    const made = Array.from(frag.childNodes);
    for (let k = 0; k < group.count; k++) el.children[element].remove();
    el.insertBefore(frag, el.children[element] || null);
    last.groups = last.groups.slice(0, g).concat(groups, last.groups.slice(g + 1));
    return made;
  }

  function set(el, md, a, b) {
    const doc = documentFor(el);
    if (!isOffset(a)) {
      const text = normalize(md, []).text;
      const groups = [];
      lastRendering(el);
      el.replaceChildren(build(doc, text, groups));
      remember(el, text, groups);
      return undefined;
    }
    const raw = String(md == null ? '' : md);
    const lo = Math.min(Math.max(Math.trunc(a), 0), raw.length);
    const hi = isOffset(b) ? Math.min(Math.max(Math.trunc(b), lo), raw.length) : lo;
    const norm = normalize(raw, [lo, hi]);
    const text = norm.text;
    const sa = onCodePoint(text, norm.offsets[0]);
    const sb = Math.max(sa, onCodePoint(text, norm.offsets[1]));
    const marked = text.slice(0, sa) + A + text.slice(sa, sb) + B + text.slice(sb);
    const last = lastRendering(el);
    const made = last && patch(doc, el, last, text, sa, sb, marked);
    if (made) {
      const range = takeMarks(doc, el, made);
      remember(el, text, last.groups);
      return range;
    }
    const groups = [];
    el.replaceChildren(build(doc, marked, groups));
    const range = takeMarks(doc, el, [el]);
    remember(el, text, groups);
    return range;
  }

  // Removes the selection characters from the rendered editor (they lie
  // within `roots`) and returns the range between their places.
  function takeMarks(doc, el, roots) {
    const found = {};
    const emptied = [];
    for (const root of roots) {
      const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
      const first = root.nodeType === 3 ? root : walker.nextNode();
      for (let node = first; node; node = root.nodeType === 3 ? null : walker.nextNode()) {
        const data = node.data;
        if (data.indexOf(A) < 0 && data.indexOf(B) < 0) continue;
        let out = '';
        for (const c of data) {
          if (isMark(c)) found[c] = { node, offset: out.length };
          else out += c;
        }
        node.data = out;
        if (out === '') emptied.push(node);
      }
    }
    const range = doc.createRange();
    const start = found[A];
    const end = found[B];
    if (!start) {
      range.setStart(el, el.childNodes.length);
      range.collapse(true);
    } else {
      range.setStart(start.node, start.offset);
      if (end) range.setEnd(end.node, end.offset);
      else range.collapse(true);
    }
    // Live ranges follow the removal of the emptied nodes to their parents.
    for (const node of emptied) node.remove();
    return range;
  }

  // ------------------------------------------------------ plain text

  function visibleText(el) {
    let out = '';
    const walk = (node) => {
      for (const ch of node.childNodes) {
        if (ch.nodeType === 3) out += ch.data;
        else if (tagOf(ch) === 'BR') out += '\n';
        else if (ch.nodeType === 1) walk(ch);
      }
    };
    walk(el);
    return out.endsWith('\n') ? out.slice(0, -1) : out;
  }

  function plainList(list, lines, indent, depth) {
    const ordered = tagOf(list) === 'OL';
    const start = parseInt(list.getAttribute('start'), 10);
    let n = Number.isFinite(start) ? start : 1;
    for (const ch of list.children) {
      const tag = tagOf(ch);
      if (tag === 'UL' || tag === 'OL') {
        plainList(ch, lines, indent, depth + 1);
      } else {
        lines.push(indent + '    '.repeat(depth) + (ordered ? n + '. ' : '• ') + visibleText(ch));
        n++;
      }
    }
  }

  function plainBlocks(parent, lines, indent) {
    for (const el of parent.children) {
      const tag = tagOf(el);
      if (tag === 'UL' || tag === 'OL') {
        plainList(el, lines, indent, 0);
      } else if (tag === 'BLOCKQUOTE') {
        plainBlocks(el, lines, indent + '    ');
      } else if (tag === 'TABLE') {
        for (const tr of el.querySelectorAll('tr')) {
          lines.push(indent + Array.from(tr.children, (cell) => visibleText(cell).trim()).join('\t'));
        }
      } else if (tag === 'HR') {
        lines.push(indent + '————');
      } else {
        lines.push(indent + visibleText(el));
      }
    }
  }

  function plain(md) {
    const doc = inertDocument();
    const box = doc.createElement('div');
    box.appendChild(build(doc, normalize(md, []).text));
    const lines = [];
    plainBlocks(box, lines, '');
    return lines.join('\n');
  }

  function fromPlain(text) {
    return normalize(text, []).text.split('\n').map((line) => lineEscape(escapeText(line))).join('\n');
  }

  const rich = { FONTS, toHtml, serialize, get, set, plain, fromPlain };
  if (typeof module !== 'undefined' && module.exports) module.exports = rich;
  else globalThis.rich = rich;
})();
