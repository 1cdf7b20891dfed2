// Functions that every page shares: the bridge to the host, element lookup
// ($), stored preferences, small formatters, hotkey names, icons, a DOM
// builder and context menus.
//
// Bridge: rpc(method, ...params) posts {id, method, params} to the host and
// returns a promise that the host settles with window.__rpcDone(id, result,
// error). The host raises events with window.__ev(name, payload); pages listen
// with on(name, handler). A rejected call also raises a local "status" event
// with the error's text, so the page's status line shows it.
//
// Transport: the web view's message channel, window.chrome.webview (on Linux
// the host's /__bridge.js defines it over the bridge socket). Without it,
// calls are answered from the page's mock table window.__mock (a value or a
// function per method).
//
// Pages build markup with h(tag, props, ...children): strings become text
// nodes, never HTML, so outside text cannot turn into elements.
(function () {
  'use strict';
  const w = window;

  // ------------------------------------------------------------ bridge

  let nextId = 1;
  const pending = new Map();
  const handlers = new Map();

  function transport() {
    const wv = w.chrome && w.chrome.webview;
    return wv && typeof wv.postMessage === 'function' ? (text) => wv.postMessage(text) : null;
  }

  function isNative() {
    return transport() !== null;
  }

  function reportFailure(promise) {
    promise.catch((error) => emit('status', { text: String(error), kind: 'error' }));
    return promise;
  }

  function rpc(method, ...params) {
    const send = transport();
    if (!send) {
      const mock = w.__mock ? w.__mock[method] : undefined;
      return reportFailure(Promise.resolve().then(() => (typeof mock === 'function' ? mock(...params) : mock)));
    }
    const id = nextId++;
    const promise = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    try {
      send(JSON.stringify({ id, method, params }));
    } catch (error) {
      pending.delete(id);
      return reportFailure(Promise.reject(String(error && error.message ? error.message : error)));
    }
    return reportFailure(promise);
  }

  function __rpcDone(id, result, error) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (error !== null && error !== undefined) call.reject(String(error));
    else call.resolve(result === undefined ? null : result);
  }

  function on(event, handler) {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
  }

  function emit(event, payload) {
    for (const handler of handlers.get(event) || []) {
      try {
        handler(payload);
      } catch (error) {
        console.error('handler of "' + event + '" failed:', error);
      }
    }
  }

  // ------------------------------------------------------------ formatting

  function esc(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  function mmss(seconds) {
    const total = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
  }

  // Russian plural: plural(n, "запись", "записи", "записей").
  function plural(n, one, few, many) {
    const abs = Math.abs(Math.trunc(Number(n) || 0));
    const last2 = abs % 100;
    const last = abs % 10;
    if (last2 >= 11 && last2 <= 14) return many;
    if (last === 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
  }

  function words(text) {
    return String(text || '').split(/\s+/).filter(Boolean).length;
  }

  function fmtMB(bytes) {
    const n = Math.max(0, Number(bytes) || 0);
    return n >= 1e7 ? String(Math.round(n / 1e6)) : (n / 1e6).toFixed(1);
  }

  // ------------------------------------------------------------ hotkeys

  // Modifier bits as the host stores them.
  const MOD_ALT = 1;
  const MOD_CTRL = 2;
  const MOD_SHIFT = 4;
  const MOD_WIN = 8;
  const VK_NAMES = { 32: 'Space', 45: 'Insert', 36: 'Home', 35: 'End', 33: 'PageUp', 34: 'PageDown', 46: 'Delete',
    145: 'ScrollLock', 19: 'Pause', 192: '`' };
  const CODE_VK = { Space: 32, Insert: 45, Home: 36, End: 35, PageUp: 33, PageDown: 34, Delete: 46, ScrollLock: 145,
    Pause: 19, Backquote: 192 };
  const MODIFIER_VKS = new Set([16, 17, 18, 91, 92, 93]);

  // The readable form of a combination, the same as the host writes it:
  // keyName(2, 32) is "Ctrl+Space".
  function keyName(mods, vk) {
    const parts = [];
    if (mods & MOD_CTRL) parts.push('Ctrl');
    if (mods & MOD_ALT) parts.push('Alt');
    if (mods & MOD_SHIFT) parts.push('Shift');
    if (mods & MOD_WIN) parts.push('Win');
    let name = VK_NAMES[vk];
    if (!name && vk >= 112 && vk <= 123) name = 'F' + (vk - 111);
    if (!name && ((vk >= 48 && vk <= 57) || (vk >= 65 && vk <= 90))) name = String.fromCharCode(vk);
    parts.push(name || '#' + vk);
    return parts.join('+');
  }

  // The virtual-key code of a key press by its place on the keyboard (so the
  // layout does not matter); 0 for a modifier alone.
  function vkFromEvent(e) {
    const code = e.code || '';
    if (code in CODE_VK) return CODE_VK[code];
    let m = /^F(\d{1,2})$/.exec(code);
    if (m && +m[1] >= 1 && +m[1] <= 12) return 111 + Number(m[1]);
    if ((m = /^Digit(\d)$/.exec(code))) return 48 + Number(m[1]);
    if ((m = /^Key([A-Z])$/.exec(code))) return m[1].charCodeAt(0);
    const vk = e.keyCode || 0;
    return MODIFIER_VKS.has(vk) ? 0 : vk;
  }

  function modsFromEvent(e) {
    return (e.altKey ? MOD_ALT : 0) | (e.ctrlKey ? MOD_CTRL : 0) | (e.shiftKey ? MOD_SHIFT : 0) | (e.metaKey ? MOD_WIN : 0);
  }

  // ------------------------------------------------------------ DOM

  const SVG_NS = 'http://www.w3.org/2000/svg';

  // h('button', {class: 'x', onclick: fn, disabled: true}, 'text', child, [more])
  // Attribute values are set as attributes, functions under "on..." become
  // listeners, `style` may be an object; children that are strings or
  // numbers become text nodes.
  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [name, value] of Object.entries(props || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (/^on/i.test(name)) {
        if (typeof value !== 'function') throw new TypeError('h: ' + name + ' needs a function');
        el.addEventListener(name.slice(2).toLowerCase(), value);
      } else if (name === 'style' && typeof value === 'object') {
        Object.assign(el.style, value);
      } else {
        el.setAttribute(name, value === true ? '' : String(value));
      }
    }
    append(el, children);
    return el;
  }

  function append(el, children) {
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      if (Array.isArray(child)) append(el, child);
      else el.appendChild(typeof child === 'object' ? child : document.createTextNode(String(child)));
    }
    return el;
  }

  // An outline icon from the icon table, 14 px unless styled otherwise.
  function icon(name) {
    const body = (w.ICONS || {})[name];
    if (body === undefined) {
      console.error('unknown icon "' + name + '"');
      return h('span', { class: 'icon' });
    }
    const svg = document.createElementNS(SVG_NS, 'svg');
    const attrs = { class: 'icon', viewBox: '0 0 24 24', width: '14', height: '14', fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true', focusable: 'false' };
    for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
    // The table is the program's own static artwork.
    svg.innerHTML = body;
    return svg;
  }

  // ------------------------------------------------------------ context menu

  let openMenu = null;

  function closeMenu() {
    if (!openMenu) return;
    const menu = openMenu;
    openMenu = null;
    menu.cleanup();
    menu.el.remove();
  }

  // Items: {label, shortcut, title, action, disabled}, {heading: text} or '-' for a
  // separator. The menu keeps the focus and selection where they are: it is
  // driven by the mouse and, while open, by Up, Down, Enter and Escape.
  function ctxMenu(x, y, items) {
    closeMenu();
    const runnable = [];
    const el = h('div', { class: 'ctx-menu', role: 'menu', tabindex: '-1' });
    let active = -1;
    const highlight = (k) => {
      runnable.forEach((item, j) => item.el.classList.toggle('active', j === k));
      active = k;
    };
    const run = (item) => {
      closeMenu();
      if (item.action) item.action();
    };
    for (const item of items) {
      if (item === '-') {
        el.appendChild(h('div', { class: 'ctx-sep', role: 'separator' }));
      } else if (item.heading !== undefined) {
        el.appendChild(h('div', { class: 'ctx-heading', role: 'presentation' }, item.heading));
      } else {
        const row = h('div', { class: 'ctx-item', role: 'menuitem', title: item.title || null,
          'aria-disabled': item.disabled ? 'true' : null },
          h('span', { class: 'ctx-label' }, item.label),
          item.shortcut ? h('span', { class: 'ctx-key' }, item.shortcut) : null);
        if (!item.disabled) {
          const entry = { el: row, item };
          runnable.push(entry);
          row.addEventListener('mouseenter', () => highlight(runnable.indexOf(entry)));
          row.addEventListener('click', () => run(item));
        }
        el.appendChild(row);
      }
    }
    // Pressing inside the menu must not move the focus or the selection.
    el.addEventListener('mousedown', (e) => e.preventDefault());
    document.body.appendChild(el);

    const margin = 4;
    const box = el.getBoundingClientRect();
    const vw = w.innerWidth;
    const vh = w.innerHeight;
    let left = Math.min(x, vw - box.width - margin);
    let top = y + box.height + margin > vh ? y - box.height : y;
    left = Math.max(margin, left);
    top = Math.max(margin, Math.min(top, vh - box.height - margin));
    el.style.left = left + 'px';
    el.style.top = top + 'px';

    const onDown = (e) => {
      if (!el.contains(e.target)) closeMenu();
    };
    const onKey = (e) => {
      if (e.key === 'Escape') closeMenu();
      else if (e.key === 'ArrowDown' && runnable.length) highlight((active + 1) % runnable.length);
      else if (e.key === 'ArrowUp' && runnable.length) highlight((active - 1 + runnable.length) % runnable.length);
      else if ((e.key === 'Enter' || e.key === ' ') && active >= 0) run(runnable[active].item);
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    const onBlur = () => closeMenu();
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    w.addEventListener('blur', onBlur);
    openMenu = {
      el,
      cleanup() {
        document.removeEventListener('mousedown', onDown, true);
        document.removeEventListener('keydown', onKey, true);
        w.removeEventListener('blur', onBlur);
      },
    };
    return el;
  }

  // ------------------------------------------------------------ edit items

  function selectedText(el) {
    if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
      return el.value.slice(el.selectionStart || 0, el.selectionEnd || 0);
    }
    const sel = document.getSelection();
    return sel ? sel.toString() : '';
  }

  function isWritable(el) {
    if (!el) return false;
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') return !el.readOnly && !el.disabled;
    return !!el.isContentEditable;
  }

  function command(name, value) {
    try {
      return document.execCommand(name, false, value);
    } catch (error) {
      return false;
    }
  }

  function copyText(text) {
    if (command('copy')) return Promise.resolve();
    return rpc('copy', text).catch((error) => {
      emit('status', { text: 'Не скопировал: ' + error, kind: 'error' });
    });
  }

  function insertPlain(el, text) {
    if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
      el.setRangeText(text, el.selectionStart || 0, el.selectionEnd || 0, 'end');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    } else {
      command('insertText', text);
    }
  }

  // The standard edit items for a field (or for selected page text when el
  // is null).
  function editItems(el) {
    const writable = isWritable(el);
    const text = selectedText(el);
    const items = [];
    if (writable) {
      items.push({ label: 'Вырезать', shortcut: 'Ctrl+X', disabled: !text, action() {
        if (el.focus) el.focus();
        if (!command('cut')) copyText(text).then(() => insertPlain(el, ''));
      } });
    }
    items.push({ label: 'Копировать', shortcut: 'Ctrl+C', disabled: !text, action: () => copyText(text) });
    if (writable) {
      items.push({ label: 'Вставить', shortcut: 'Ctrl+V', action() {
        if (el.focus) el.focus();
        if (command('paste')) return;
        rpc('clipboardText').then((clip) => {
          if (typeof clip === 'string' && clip) insertPlain(el, clip);
        }, () => {});
      } });
    }
    items.push({ label: 'Выделить всё', shortcut: 'Ctrl+A', action() {
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
        el.focus();
        el.select();
      } else if (el) {
        if (el.focus) el.focus();
        const range = document.createRange();
        range.selectNodeContents(el);
        document.getSelection().removeAllRanges();
        document.getSelection().addRange(range);
      } else {
        command('selectAll');
      }
    } });
    return items;
  }

  // ------------------------------------------------------------ lookup and preferences

  const $ = (id) => document.getElementById(id);

  // The page's stored preferences (texts by key), filled from the host's
  // `prefs`; setPref stores a change with `prefSet`.
  const PREFS = {};

  function pref(key, def) {
    return Object.prototype.hasOwnProperty.call(PREFS, key) ? PREFS[key] : def;
  }

  function setPref(key, value) {
    const text = String(value);
    if (PREFS[key] === text) return;
    PREFS[key] = text;
    rpc('prefSet', key, text);
  }

  Object.assign(w, {
    $, PREFS, pref, setPref, rpc, __rpcDone, on, __ev: emit, emit, isNative, esc, mmss, plural, words, fmtMB, keyName, vkFromEvent,
    modsFromEvent, h, icon, ctxMenu, closeMenu, editItems,
  });
})();
