// The generated page assets: every font rule points at a committed file and
// every icon in the table renders through the shared icon function.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const read = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');

test('font rules cover Latin and Cyrillic of every face with committed files', () => {
  const css = read('fonts.css');
  const faces = [...css.matchAll(/font-family: '([^']+)';\s*font-style: (\w+);\s*font-weight: (\d+);[^}]*url\(([^)]+)\)[^}]*unicode-range: ([^;]+);/g)];
  const seen = new Set();
  for (const [, family, style, weight, url, range] of faces) {
    assert.ok(fs.statSync(path.join(__dirname, url)).size > 1000, url);
    const subset = range.includes('U+0400-045F') ? 'cyrillic' : range.startsWith('U+0000-00FF') ? 'latin' : 'other';
    seen.add(`${family} ${weight} ${style} ${subset}`);
  }
  for (const face of ['Lora 400 normal', 'Lora 500 normal', 'Lora 600 normal', 'Lora 400 italic',
    'Cormorant Garamond 400 normal', 'Cormorant Garamond 500 normal', 'Cormorant Garamond 600 normal']) {
    assert.ok(seen.has(face + ' latin') && seen.has(face + ' cyrillic'), face);
  }
  const licences = read('fonts/OFL-fonts.txt');
  for (const copyright of ['The Lora Project Authors', 'The Cormorant Project Authors']) assert.ok(licences.includes(copyright));
  assert.match(licences, /SIL Open Font License/);
});

test('every icon in the table is an outline drawing', () => {
  const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'outside-only' });
  const w = dom.window;
  w.eval(read('icons.js'));
  w.eval(read('common.js'));
  const names = Object.keys(w.ICONS);
  assert.ok(names.includes('mic') && names.includes('sparkles') && names.includes('file-audio'));
  for (const name of names) {
    const svg = w.icon(name);
    assert.equal(svg.tagName, 'svg', name);
    assert.ok(svg.children.length > 0, name);
    for (const el of svg.querySelectorAll('*')) {
      assert.match(el.tagName, /^(path|circle|rect|line|polyline|polygon|ellipse)$/, name);
    }
  }
});
