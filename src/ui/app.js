// The main page: draws itself from the state the host pushes, keeps the texts
// of its three editors (mirrored to the host with `editor`) and calls the
// host's methods for every action.
//
// Outside text (dictation, answers, file names, statuses, notes) becomes text
// nodes through h(); innerHTML takes only rich.toHtml output and icons.
(function () {
  'use strict';
  const w = window;
  const d = document;

  // ------------------------------------------------------------ page state

  const INITIAL = {
    mode: 'dictation', recording: false, paused: false, busy: false, brainOn: false, canUndo: false,
    canContinue: false, offerDownload: false, downloadBytes: 0, recSeconds: 0, modelReady: true, hotkey: 'Ctrl+Space', chips: [],
    history: [], records: [], chat: [], status: { text: '', kind: 'info' }, progress: { label: '', done: 0, total: 0 },
    brainLabel: '', brainKind: '', brainModel: '', brainFree: false, hotkeyErr: '', thinking: '', lastCommand: '',
    liveRecord: '', recordsDir: '', diarize: false, diarFast: false, onTop: false, wordDirect: false, wordReview: false,
    docContextCloud: false, update: null, updating: false, version: '', parts: 0, hotkeyOn: false,
  };
  const S = JSON.parse(JSON.stringify(INITIAL));
  S.lastOwn = '';

  const HINTS = {
    dictation: 'Готово — поставьте курсор в текст, нажмите «Запись» и говорите',
    dictaphone: 'Диктофон: «Запись» пишет wav по частям, пауза длиннее 2,5 с начнёт новый абзац',
    chat: 'Общение с нейронкой: пишите или надиктуйте вопрос',
  };
  const KINDS = ['info', 'ok', 'warn', 'error'];
  const FONTS = ['Calibri', 'Arial', 'Times New Roman', 'Georgia', 'Verdana', 'Segoe UI', 'Courier New'];
  const SIZES = [9, 10, 11, 12, 13, 14, 16, 18, 20, 24, 28, 32];
  const MIRROR_DELAY = 40;
  // Subtitles come from the record's transcript, not from the editor.
  const SUBTITLES_TIP = 'По расшифровке записи — правки в окне в субтитры не попадают';

  // Page-only state.
  const P = {
    panelOpen: false,
    moreOpen: false,
    selected: '',
    copiedUntil: 0,
    copyTimer: null,
    RT: { font: '', size: 0 },
    current: 'text',
    openThinking: new Set(),
    toastTimer: null,
    loaded: false, // the host's state has come; until then the status line says so
  };

  const isText = (v) => typeof v === 'string';
  const isList = (v) => Array.isArray(v);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

  // Merges a state object key by key: a value of the wrong type is skipped,
  // so one bad field never stops the drawing.
  function merge(obj) {
    if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return;
    for (const [key, value] of Object.entries(obj)) {
      if (!(key in INITIAL)) continue;
      const init = INITIAL[key];
      if (key === 'update') {
        if (value === null || (typeof value === 'object' && !Array.isArray(value))) S.update = value;
      } else if (key === 'status') {
        S.status = normStatus(value);
      } else if (key === 'progress') {
        S.progress = normProgress(value);
      } else if (isList(init)) {
        if (isList(value)) S[key] = value.filter((x) => x && typeof x === 'object');
      } else if (typeof value === typeof init) {
        S[key] = value;
      }
    }
  }

  function normStatus(v) {
    const o = v && typeof v === 'object' ? v : {};
    return { text: isText(o.text) ? o.text : '', kind: KINDS.includes(o.kind) ? o.kind : 'info' };
  }

  function normProgress(v) {
    const o = v && typeof v === 'object' ? v : {};
    return { label: isText(o.label) ? o.label : '', done: isNum(o.done) ? o.done : 0, total: isNum(o.total) ? o.total : 0 };
  }

  // ------------------------------------------------------------ editors

  const editors = {};

  function makeEditor(id, el) {
    editors[id] = { id, el, a: 0, b: 0, timer: null, mouse: false, waiting: null, undo: [] };
    const schedule = () => scheduleMirror(id);
    for (const ev of ['input', 'keyup', 'mouseup', 'focus']) el.addEventListener(ev, schedule);
    el.addEventListener('mousedown', () => { editors[id].mouse = true; });
    el.addEventListener('blur', () => { editors[id].mouse = false; });
    el.addEventListener('paste', (e) => onPaste(e, id));
    el.addEventListener('drop', (e) => onDrop(e, id));
    el.addEventListener('focus', () => {
      if (id !== 'chat') {
        P.current = id;
        placeFormatBar();
      }
      refreshFormatButtons();
    });
  }

  // The editor's Markdown and selection; without a live selection the last
  // known one, clamped to the text.
  function readEditor(id) {
    const e = editors[id];
    const got = rich.get(e.el);
    let a = got.a;
    let b = got.b;
    if (!isNum(a) || !isNum(b)) {
      a = Math.min(e.a, got.text.length);
      b = Math.min(e.b, got.text.length);
    }
    e.a = a;
    e.b = b;
    return { text: got.text, a: Math.trunc(a), b: Math.trunc(b) };
  }

  function mirror(id) {
    const e = editors[id];
    if (e.timer) {
      clearTimeout(e.timer);
      e.timer = null;
    }
    const r = readEditor(id);
    return rpc('editor', id, r.text, r.a, r.b);
  }

  function scheduleMirror(id) {
    const e = editors[id];
    if (e.timer) clearTimeout(e.timer);
    e.timer = setTimeout(() => {
      e.timer = null;
      mirror(id).catch(() => {});
    }, MIRROR_DELAY);
    if (P.panelOpen) drawScope();
  }

  // Mirrors at once and waits for the host to take it.
  function mirrorNow(id) {
    return mirror(id).catch(() => null);
  }

  function hasFocus(el) {
    return d.activeElement === el || el.contains(d.activeElement);
  }

  // setText from the host.
  function onSetText(msg) {
    if (!msg || typeof msg !== 'object' || !editors[msg.id]) return;
    const e = editors[msg.id];
    const raw = isText(msg.text) ? msg.text : '';
    const clean = raw.replace(/[\uE000\uE001]/g, '');
    let a = isNum(msg.selStart) ? msg.selStart : e.a;
    let b = isNum(msg.selEnd) ? msg.selEnd : (isNum(msg.selStart) ? a : e.b);
    a = Math.max(0, Math.min(Math.trunc(a), clean.length));
    b = Math.max(a, Math.min(Math.trunc(b), clean.length));
    const scroll = e.el.scrollTop;
    const focused = hasFocus(e.el);
    e.undo.length = 0; // the host's text is not the page's edit to take back
    const range = rich.set(e.el, clean, a, b);
    e.a = a;
    e.b = b;
    if (focused) selectRange(range);
    if (msg.follow === true) e.el.scrollTop = e.el.scrollHeight;
    else e.el.scrollTop = scroll;
    // Characters the editor cannot hold were dropped: tell the host at once,
    // so both sides agree.
    if (clean !== raw) mirror(msg.id).catch(() => {});
    drawPlaceholder(e.el, clean);
    if (P.panelOpen) drawScope();
    refreshFormatButtons();
  }

  // `text`, when the caller knows it, spares reading a long document back.
  function drawPlaceholder(el, text = rich.get(el).text) {
    el.classList.toggle('empty', text === '');
  }

  // ------------------------------------------------------------ paste and drop

  function onPaste(e, id) {
    const data = e.clipboardData;
    if (!data) return;
    e.preventDefault();
    const html = data.getData('text/html');
    const text = data.getData('text/plain');
    let md;
    if (html) {
      const doc = new DOMParser().parseFromString(html, 'text/html');
      md = rich.serialize(doc.body, null, { fonts: false });
    } else if (text && !/[\r\n]/.test(text)) {
      d.execCommand('insertText', false, text);
      return;
    } else {
      md = rich.fromPlain(text || '');
    }
    insertMarkdown(id, md);
  }

  // Inserts rendered Markdown at the caret of editor `id`.
  function insertMarkdown(id, md) {
    const e = editors[id];
    const cur = readEditor(id);
    const clean = md.replace(/[\uE000\uE001]/g, '');
    const text = cur.text.slice(0, cur.a) + clean + cur.text.slice(cur.b);
    const at = cur.a + clean.length;
    const range = rich.set(e.el, text, at, at);
    e.a = at;
    e.b = at;
    selectRange(range);
    scheduleMirror(id);
  }

  function onDrop(e, id) {
    const data = e.dataTransfer;
    e.preventDefault();
    if (!data || (data.files && data.files.length)) return;
    const html = data.getData('text/html');
    const text = data.getData('text/plain');
    if (html) {
      const doc = new DOMParser().parseFromString(html, 'text/html');
      insertMarkdown(id, rich.serialize(doc.body, null, { fonts: false }));
    } else if (text) {
      insertMarkdown(id, rich.fromPlain(text));
    }
  }

  // ------------------------------------------------------------ drawing

  function setButton(el, iconName, label, disabled) {
    const key = iconName + '|' + label;
    if (el.dataset.drawn !== key) {
      el.replaceChildren(...(iconName ? [icon(iconName)] : []), label ? h('span', null, label) : '');
      el.dataset.drawn = key;
    }
    el.disabled = !!disabled;
  }

  // The stop label while this tab records, else null.
  function recLabel(mode, stopText) {
    return S.recording && S.mode === mode ? stopText : null;
  }

  function draw() {
    drawTabs();
    drawBadge();
    drawBanners();
    placeFormatBar();
    drawButtons();
    if (S.recording && P.panelOpen) closePanel();
    drawChips();
    if (P.panelOpen) drawScope();
    drawRecords();
    drawChat();
    drawStatus();
    drawToggles();
  }

  function drawTabs() {
    for (const tab of d.querySelectorAll('.tab')) {
      const on = tab.dataset.mode === S.mode;
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
      tab.tabIndex = on ? 0 : -1;
      tab.disabled = S.recording && !on;
    }
    $('page-text').hidden = S.mode !== 'dictation';
    $('page-dictaphone').hidden = S.mode !== 'dictaphone';
    $('page-chat').hidden = S.mode !== 'chat';
  }

  // Shown once the hotkey is registered (or its registration failed, which
  // the highlight and the banner explain).
  function drawBadge() {
    $('hotkey-badge').hidden = !S.hotkeyOn && S.hotkeyErr === '';
    $('hotkey-key').textContent = S.hotkey;
    $('hotkey-badge').classList.toggle('alert', S.hotkeyErr !== '');
  }

  function drawBanners() {
    const list = [];
    if (S.hotkeyErr) {
      list.push(['hk', S.hotkey, () => h('div', { class: 'banner warn' }, icon('triangle-alert'),
        h('span', null, 'Сочетание ', h('b', null, S.hotkey), ' занято другой программой — диктовка в любое окно не работает.'),
        h('button', { 'data-action': 'settings-dictation' }, 'Выбрать другое'))]);
    }
    if (!S.modelReady && S.offerDownload && !S.progress.label) {
      list.push(['dl', String(S.downloadBytes), () => h('div', { class: 'banner' }, icon('download'),
        h('span', null, 'Для диктовки нужен пакет распознавания' + (S.downloadBytes > 0 ? ' (' + fmtMB(S.downloadBytes) + ' МБ)' : '')),
        h('button', { class: 'primary', 'data-action': 'install' }, 'Скачать'))]);
    }
    const u = S.update;
    if (u && typeof u === 'object') {
      const notes = isList(u.notes) ? u.notes.filter(isText).slice(0, 3) : [];
      const key = JSON.stringify([u.version, u.build, notes, S.updating]);
      list.push(['up', key, () => h('div', { class: 'banner' }, icon('refresh-cw'),
        h('span', null, 'Доступна новая версия Слогаря: ', h('b', null, String(u.version || '')), ', сборка ',
          String(u.build || ''), notes.length ? h('span', { class: 'muted' }, ' · ' + notes.join(' · ')) : null),
        S.updating ? h('span', { class: 'muted' }, 'Скачиваю…') : [
          h('button', { class: 'primary', 'data-action': 'update-install' }, 'Обновить и перезапустить'),
          h('button', { 'data-action': 'update-later' }, 'Позже')])]);
    }
    const box = $('banners');
    const key = JSON.stringify(list.map(([k, v]) => [k, v]));
    if (box.dataset.drawn === key) return;
    box.dataset.drawn = key;
    box.replaceChildren(...list.map(([, , make]) => make()));
  }

  function placeFormatBar() {
    const bar = $('fmtbar');
    if (S.mode === 'chat') {
      bar.hidden = true;
      return;
    }
    const other = S.mode === 'dictaphone' ? 'text' : 'dictaphone';
    if (!hasFocus(editors[other].el)) P.current = S.mode === 'dictaphone' ? 'dictaphone' : 'text';
    bar.hidden = false;
    const slot = d.querySelector((S.mode === 'dictaphone' ? '#page-dictaphone' : '#page-text') + ' .fmt-slot');
    if (bar.parentNode !== slot) slot.appendChild(bar);
  }

  function selectedRecord() {
    return S.records.find((r) => r.path === P.selected) || null;
  }

  // The record being written now cannot be deleted.
  function isLive(r) {
    return !!(r && S.recording && S.liveRecord && r.name === S.liveRecord);
  }

  function drawButtons() {
    const rec = S.recording;
    const busy = S.busy;
    const t = mmss(S.recSeconds);
    const r1 = recLabel('dictation', 'Стоп ' + t);
    setButton($('rec-text'), r1 ? 'square' : 'mic', r1 ? r1 : 'Запись', busy && !rec);
    $('rec-text').classList.toggle('on', !!r1);
    const r2 = recLabel('dictaphone', 'Стоп ' + t);
    setButton($('rec-dictaphone'), r2 ? 'square' : 'mic', r2 ? r2 : 'Запись', busy && !rec);
    $('rec-dictaphone').classList.toggle('on', !!r2);
    const r3 = recLabel('chat', 'Стоп');
    setButton($('rec-chat'), r3 ? 'square' : 'mic', r3 ? r3 : 'Надиктовать', busy && !rec);
    $('rec-chat').classList.toggle('on', !!r3);
    setButton($('brain-text'), 'sparkles', 'Мозг', rec);
    setButton($('brain-dictaphone'), 'sparkles', 'Мозг', rec || busy);
    setButton($('import'), 'file-audio', 'Импорт аудио / видео', rec || busy);
    const copied = Date.now() < P.copiedUntil;
    setButton($('copy-text'), copied ? 'check' : 'copy', copied ? 'Скопировано' : 'Копировать', false);
    setButton($('pause'), S.paused ? 'play' : 'pause', S.paused ? 'Продолжить' : 'Пауза', !(rec && S.mode === 'dictaphone'));
    const sel = selectedRecord();
    setButton($('transcribe'), 'file-text', 'Расшифровать', !sel || busy || rec);
    for (const action of ['export-srt', 'export-vtt']) {
      const item = d.querySelector('[data-action="' + action + '"]');
      item.hidden = S.mode !== 'dictaphone' || !sel;
      item.title = SUBTITLES_TIP;
    }
    $('diarize').checked = S.diarize;
    $('diarize').disabled = rec || busy;
    $('diar-fast').checked = S.diarFast;
    $('diar-fast').disabled = rec || busy || !S.diarize;
    setButton($('records-folder'), 'folder', 'Папка', false);
    setButton($('delete'), 'trash-2', 'Удалить', !sel || isLive(sel));
    setButton($('send'), 'send', 'Отправить', busy || rec);
    setButton($('clear-chat'), 'eraser', 'Очистить беседу', false);
    setButton($('clear-text'), 'eraser', 'Очистить', busy || rec);
    setButton($('clear-dictaphone'), 'eraser', 'Очистить', busy || rec);
    setButton($('undo'), 'undo-2', 'Вернуть как было', !S.canUndo || busy);
    setButton($('continue'), 'sparkles', 'Продолжай', !S.canContinue || busy || rec);
    $('run-own').disabled = busy || rec;
    const think = $('thinking');
    think.hidden = S.thinking === '';
    think.textContent = S.thinking ? 'Мозг думает… ' + S.thinking : '';
    const label = $('brain-label');
    label.textContent = S.brainOn ? 'Мозг: ' + S.brainKind + (S.brainModel ? ' · ' + S.brainModel : '') : 'Мозг: выключен';
    label.title = label.textContent + ' — открыть настройки мозга';
    label.classList.toggle('free', S.brainFree);
  }

  function drawToggles() {
    const states = { ontop: S.onTop, wordcom: S.wordDirect, wordrev: S.wordReview, ctxcloud: S.docContextCloud };
    for (const [action, on] of Object.entries(states)) {
      const item = d.querySelector('[data-action="' + action + '"]');
      item.setAttribute('aria-checked', on ? 'true' : 'false');
      item.querySelector('.mi-label').textContent = (on ? '✓ ' : '') + item.dataset.label;
    }
  }

  function drawStatus() {
    if (P.loaded || S.status.text !== '') $('status-text').textContent = S.status.text;
    const dot = $('status-dot');
    dot.className = 'dot ' + (S.recording ? 'rec' : S.status.kind);
    const p = S.progress;
    const show = p.label !== '';
    $('progress-label').hidden = !show;
    $('progress-bar').hidden = !show;
    $('progress-cancel').hidden = !show;
    if (show) {
      $('progress-bar').value = p.total > 0 ? Math.round((100 * p.done) / p.total) : 0;
      $('progress-label').textContent = p.label + ' · ' + fmtMB(p.done) + (p.total > 0 ? ' из ' + fmtMB(p.total) : '') + ' МБ';
    }
  }

  // ------------------------------------------------------------ records

  function drawRecords() {
    if (P.selected && !selectedRecord()) P.selected = '';
    $('records-dir').textContent = S.recordsDir;
    const box = $('records');
    const rows = S.records.map((r) => {
      const live = isLive(r);
      const seconds = live ? S.recSeconds : Number(r.seconds) || 0;
      const bytes = live ? 44 + 32000 * S.recSeconds : Number(r.bytes) || 0;
      const on = r.path === P.selected;
      const row = h('div', { class: 'record' + (on ? ' selected' : '') + (live ? ' live' : ''), role: 'option',
        'aria-selected': on ? 'true' : 'false', 'data-path': String(r.path || '') },
      h('span', { class: 'rec-name' }, String(r.name || '')),
      h('span', { class: 'rec-len muted' }, mmss(seconds)),
      h('span', { class: 'rec-size muted' }, fmtMB(bytes) + ' МБ'));
      return row;
    });
    if (!rows.length) rows.push(h('div', { class: 'records-empty muted' }, 'Записей пока нет — нажмите «Запись»'));
    box.replaceChildren(...rows);
    box.setAttribute('aria-activedescendant', '');
  }

  function selectRecord(path) {
    P.selected = path;
    draw();
  }

  function transcribeSelected() {
    const r = selectedRecord();
    if (!r || S.busy || S.recording) return;
    rpc('transcribe', r.path);
  }

  function askDelete() {
    const r = selectedRecord();
    if (!r || isLive(r)) return;
    dialog('Удалить запись?', [h('b', null, String(r.name) + '.wav'), ' будет удалена с диска. Отменить это нельзя.'], 'Удалить')
      .then((ok) => {
        if (ok) rpc('deleteRecord', r.path);
      });
  }

  function moveRecord(step) {
    if (!S.records.length) return;
    let i = S.records.findIndex((r) => r.path === P.selected);
    i = i < 0 ? 0 : Math.max(0, Math.min(S.records.length - 1, i + step));
    selectRecord(S.records[i].path);
  }

  // ------------------------------------------------------------ chat

  // A model answer: fenced code blocks and `code` spans, the rest through the
  // editor's renderer.
  function answerNodes(text) {
    const out = [];
    const lines = String(text).split('\n');
    let buf = [];
    const flush = () => {
      if (!buf.length) return;
      const div = h('div', { class: 'md' });
      div.innerHTML = rich.toHtml(buf.join('\n'));
      codeSpans(div);
      out.push(div);
      buf = [];
    };
    for (let i = 0; i < lines.length; i++) {
      if (lines[i].startsWith('```')) {
        const end = lines.findIndex((l, j) => j > i && l.startsWith('```'));
        if (end > i) {
          flush();
          out.push(h('pre', { class: 'code' }, h('code', null, lines.slice(i + 1, end).join('\n'))));
          i = end;
          continue;
        }
      }
      buf.push(lines[i]);
    }
    flush();
    return out;
  }

  // Turns `code` spans inside rendered text nodes into inline code.
  function codeSpans(root) {
    const walker = d.createTreeWalker(root, 4);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.includes('`')) nodes.push(n);
    for (const node of nodes) {
      const parts = node.data.split(/(`[^`\n]+`)/);
      if (parts.length === 1) continue;
      node.replaceWith(...parts.filter((s) => s !== '').map((s) =>
        (s.length > 2 && s.startsWith('`') && s.endsWith('`') ? h('code', null, s.slice(1, -1)) : d.createTextNode(s))));
    }
  }

  function drawChat() {
    const box = $('chat-log');
    const items = [];
    if (!S.chat.length) P.openThinking.clear();
    S.chat.forEach((m, i) => {
      const user = m.role === 'user';
      const body = h('div', { class: 'bubble ' + (user ? 'user' : 'model'), 'data-index': String(i) });
      if (isText(m.thinking) && m.thinking) {
        const details = h('details', { class: 'reasoning', open: P.openThinking.has(i) },
          h('summary', null, 'Размышление модели'), h('div', { class: 'muted' }, m.thinking));
        details.addEventListener('toggle', () => {
          if (details.open) P.openThinking.add(i);
          else P.openThinking.delete(i);
        });
        body.appendChild(details);
      }
      const content = isText(m.content) ? m.content : '';
      if (user) {
        const div = h('div', { class: 'md' });
        div.innerHTML = rich.toHtml(content);
        body.appendChild(div);
      } else {
        for (const n of answerNodes(content)) body.appendChild(n);
      }
      items.push(body);
    });
    if (S.busy && S.mode === 'chat') items.push(h('div', { class: 'muted thinking-line' }, 'Мозг думает…'));
    if (!items.length) items.push(h('div', { class: 'chat-empty muted' }, 'Спросите что-нибудь — ответ появится здесь'));
    const key = JSON.stringify([S.chat, S.busy && S.mode === 'chat', [...P.openThinking]]);
    if (box.dataset.drawn === key) return;
    box.dataset.drawn = key;
    box.replaceChildren(...items);
    box.scrollTop = box.scrollHeight;
  }

  function chatAsText() {
    return S.chat.map((m) => (m.role === 'user' ? 'Вы: ' : 'Слогарь: ') + (isText(m.content) ? m.content : '')).join('\n\n');
  }

  function sendChat() {
    if (S.busy || S.recording) return;
    const text = rich.get(editors.chat.el).text.trim();
    if (!text) return;
    rich.set(editors.chat.el, '');
    editors.chat.a = 0;
    editors.chat.b = 0;
    drawPlaceholder(editors.chat.el);
    mirrorNow('chat').then(() => rpc('sendChat', text));
  }

  // ------------------------------------------------------------ brain panel

  function brainField() {
    return S.mode === 'dictaphone' ? 'dictaphone' : 'text';
  }

  function openPanel() {
    if (!S.brainOn) {
      rpc('openSettings', 'brain');
      return;
    }
    if (S.recording) return;
    P.panelOpen = true;
    const panel = $('brain-panel');
    const row = $(S.mode === 'dictaphone' ? 'row-dictaphone' : 'row-text');
    row.after(panel);
    panel.hidden = false;
    drawChips();
    drawScope();
    $('own-prompt').focus();
  }

  function closePanel() {
    P.panelOpen = false;
    P.moreOpen = false;
    $('brain-panel').hidden = true;
    clearScope();
  }

  function clearScope() {
    if (w.CSS && CSS.highlights) CSS.highlights.delete('slogar-scope');
    for (const id of ['text', 'dictaphone']) editors[id].el.classList.remove('scope-all');
  }

  function drawScope() {
    clearScope();
    const id = brainField();
    const e = editors[id];
    const got = rich.get(e.el);
    const a = isNum(got.a) ? got.a : Math.min(e.a, got.text.length);
    const b = isNum(got.b) ? got.b : Math.min(e.b, got.text.length);
    const label = $('brain-scope');
    if (b > a) {
      const selected = got.range ? got.range.toString().length : b - a;
      label.textContent = 'над выделенным · ' + selected + ' зн.';
      if (w.CSS && CSS.highlights && w.Highlight && got.range) CSS.highlights.set('slogar-scope', new Highlight(got.range.cloneRange()));
      return;
    }
    const visible = rich.plain(got.text).trim();
    label.textContent = (id === 'dictaphone' ? 'над всей расшифровкой · ' : 'над всем текстом · ') + visible.length + ' зн.';
    if (visible) e.el.classList.add('scope-all');
  }

  function cut(text, keep, max) {
    return text.length > max ? text.slice(0, keep) + '…' : text;
  }

  function drawChips() {
    const box = $('chips');
    const chips = S.chips.filter((c) => isText(c.title) && isText(c.command));
    const pinned = S.history.filter((x) => x.pinned === true && isText(x.text));
    const off = S.busy || S.recording;
    const chip = (c) => h('button', { class: 'chip' + (c.command === S.lastCommand ? ' active' : ''), title: c.command,
      disabled: off, onclick: () => runCommand(c.command, false) }, c.title);
    const nodes = chips.slice(0, 4).map(chip);
    if (chips.length > 4 || pinned.length) {
      nodes.push(h('button', { class: 'chip more', 'aria-expanded': P.moreOpen ? 'true' : 'false', onclick: () => {
        P.moreOpen = !P.moreOpen;
        drawChips();
      } }, P.moreOpen ? 'Меньше' : 'Ещё', icon(P.moreOpen ? 'chevron-up' : 'chevron-down')));
      if (P.moreOpen) {
        nodes.push(...chips.slice(4).map(chip));
        for (const item of pinned) {
          const unpin = h('span', { class: 'unpin', role: 'button', 'aria-label': 'Открепить', title: 'Открепить' }, icon('pin'));
          unpin.addEventListener('click', (e) => {
            e.stopPropagation();
            rpc('pin', item.text, false);
          });
          nodes.push(h('button', { class: 'chip pinned' + (item.text === S.lastCommand ? ' active' : ''), title: item.text,
            disabled: off, onclick: () => runCommand(item.text, true) }, unpin, cut(item.text, 27, 28)));
        }
      }
    }
    const key = JSON.stringify([chips, pinned, off, S.lastCommand, P.moreOpen]);
    if (box.dataset.drawn === key) return;
    box.dataset.drawn = key;
    box.replaceChildren(...nodes);
  }

  function runCommand(command, own) {
    const text = String(command || '').trim();
    if (!text || S.busy || S.recording) return;
    S.lastCommand = text;
    if (own) S.lastOwn = text;
    const field = brainField();
    draw();
    mirrorNow(field).then(() => rpc('command', text, !!own, field));
  }

  // ------------------------------------------------------------ dialogs and toast

  // A modal box: resolves true on the primary button, false otherwise.
  function dialog(title, body, okLabel) {
    const opener = d.activeElement;
    return new Promise((resolve) => {
      const layer = $('dialogs');
      let done = false;
      const close = (ok) => {
        if (done) return;
        done = true;
        dim.remove();
        d.removeEventListener('keydown', onKey, true);
        if (opener && opener.focus) opener.focus();
        resolve(ok);
      };
      const ok = h('button', { class: 'primary', onclick: () => close(true) }, okLabel);
      const cancel = h('button', { onclick: () => close(false) }, 'Отмена');
      const titleId = 'dlg-title';
      const box = h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId },
        h('h2', { id: titleId }, title), h('p', null, body), h('div', { class: 'row end' }, cancel, ok));
      const dim = h('div', { class: 'dim' }, box);
      dim.addEventListener('mousedown', (e) => {
        if (e.target === dim) close(false);
      });
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          close(false);
        } else if (e.key === 'Tab') {
          const stops = [cancel, ok];
          const i = stops.indexOf(d.activeElement);
          e.preventDefault();
          stops[(i + (e.shiftKey ? stops.length - 1 : 1)) % stops.length].focus();
        }
      };
      d.addEventListener('keydown', onKey, true);
      layer.appendChild(dim);
      ok.focus();
    });
  }

  function toast(text) {
    const el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(P.toastTimer);
    P.toastTimer = setTimeout(() => { el.hidden = true; }, 3500);
  }

  function setStatus(text, kind) {
    S.status = { text, kind };
    drawStatus();
  }

  // ------------------------------------------------------------ actions

  function currentText() {
    if (S.mode === 'chat') return chatAsText();
    return rich.get(editors[S.mode === 'dictaphone' ? 'dictaphone' : 'text'].el).text;
  }

  function exportAs(format) {
    const text = currentText();
    if (!text.trim()) {
      setStatus('Нечего сохранять', 'warn');
      return;
    }
    const chat = S.mode === 'chat';
    const body = format === 'txt' ? (chat ? text : rich.plain(text)) : text;
    rpc('export', format, body, chat ? '' : P.RT.font, chat ? 0 : Math.trunc(P.RT.size));
  }

  // The selected record's transcript as subtitles ("srt", "vtt").
  function exportSubtitles(format) {
    const r = selectedRecord();
    if (r) rpc('exportSubtitles', r.path, format);
  }

  function copyAll() {
    const text = currentText();
    const plain = S.mode === 'chat' ? text : rich.plain(text);
    const holder = h('div');
    holder.innerHTML = rich.toHtml(text);
    if (P.RT.font) holder.style.fontFamily = P.RT.font;
    if (P.RT.size) holder.style.fontSize = P.RT.size + 'pt';
    for (const t of holder.querySelectorAll('table')) t.style.borderCollapse = 'collapse';
    for (const c of holder.querySelectorAll('td, th')) {
      c.style.border = '1px solid #999';
      c.style.padding = '3px 8px';
    }
    let copied = false;
    const onCopy = (e) => {
      e.clipboardData.setData('text/html', holder.outerHTML);
      e.clipboardData.setData('text/plain', plain);
      e.preventDefault();
      copied = true;
    };
    d.addEventListener('copy', onCopy);
    try {
      d.execCommand('copy');
    } catch (error) {
      copied = false;
    }
    d.removeEventListener('copy', onCopy);
    if (!copied) rpc('copy', plain);
    P.copiedUntil = Date.now() + 1200;
    clearTimeout(P.copyTimer);
    P.copyTimer = setTimeout(drawButtons, 1250);
    drawButtons();
  }

  function clearField(id) {
    if (S.busy || S.recording) return;
    const text = rich.get(editors[id].el).text.trim();
    if (!text) {
      setStatus('Поле уже пустое', 'info');
      return;
    }
    const what = id === 'dictaphone' ? 'Расшифровка диктофона' : 'Весь текст';
    dialog('Очистить поле?', what + ' (' + text.length + ' зн.) будет удалён из поля. Передумаете — кнопка «Вернуть как было» в панели «Мозг» вернёт его.', 'Очистить')
      .then((ok) => {
        if (ok) mirrorNow(id).then(() => rpc('clearField', id));
      });
  }

  function importMedia() {
    if (S.busy || S.recording) return;
    rpc('pickMediaFile').then((path) => {
      if (isText(path) && path) rpc('importMedia', path);
    }, () => {});
  }

  function record(id) {
    if (id === 'dictaphone') {
      rpc('record', 'dictaphone');
      return;
    }
    mirrorNow(id).then(() => rpc('record', id));
  }

  function toggle(key, method) {
    S[key] = !S[key];
    drawToggles();
    rpc(method, S[key]);
  }

  const ACTIONS = {
    'export-docx': () => exportAs('docx'),
    'export-md': () => exportAs('md'),
    'export-txt': () => exportAs('txt'),
    'export-srt': () => exportSubtitles('srt'),
    'export-vtt': () => exportSubtitles('vtt'),
    'send-word': () => rpc('sendToWord', currentText()),
    'copy-all': copyAll,
    'transcribe-file': importMedia,
    log: () => rpc('openLog'),
    folder: () => rpc('openFolder', ''),
    'update-check': () => rpc('updateCheck'),
    quit: () => rpc('quit'),
    ontop: () => toggle('onTop', 'setOnTop'),
    wordcom: () => toggle('wordDirect', 'setWordDirect'),
    wordrev: () => toggle('wordReview', 'setWordReview'),
    ctxcloud: () => toggle('docContextCloud', 'setDocContextCloud'),
    install: () => rpc('install'),
    'update-install': () => rpc('updateInstall'),
    'update-later': () => rpc('updateLater'),
  };

  function runAction(name) {
    if (ACTIONS[name]) ACTIONS[name]();
    else if (name.startsWith('settings-')) rpc('openSettings', name.slice('settings-'.length));
  }

  // ------------------------------------------------------------ menus

  function menus() {
    return [...d.querySelectorAll('#menubar .menu')];
  }

  function openMenuOf(menu, focusFirst) {
    for (const m of menus()) {
      const on = m === menu;
      m.querySelector('.menu-list').hidden = !on;
      m.querySelector('.menu-title').setAttribute('aria-expanded', on ? 'true' : 'false');
    }
    if (menu && focusFirst) menuItems(menu)[0].focus();
  }

  function closeMenus() {
    openMenuOf(null, false);
  }

  function openedMenu() {
    return menus().find((m) => !m.querySelector('.menu-list').hidden) || null;
  }

  function menuItems(menu) {
    return [...menu.querySelectorAll('.menu-list [data-action]')].filter((item) => !item.hidden);
  }

  function wireMenus() {
    for (const menu of menus()) {
      const title = menu.querySelector('.menu-title');
      title.addEventListener('click', () => openMenuOf(openedMenu() === menu ? null : menu, false));
      title.addEventListener('mouseenter', () => {
        if (openedMenu() && openedMenu() !== menu) openMenuOf(menu, false);
      });
      title.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' || e.key === ' ' || e.key === 'ArrowDown') {
          e.preventDefault();
          openMenuOf(menu, true);
        } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
          const all = menus();
          const next = all[(all.indexOf(menu) + (e.key === 'ArrowRight' ? 1 : all.length - 1)) % all.length];
          next.querySelector('.menu-title').focus();
        }
      });
      menu.querySelector('.menu-list').addEventListener('keydown', (e) => {
        const items = menuItems(menu);
        const i = items.indexOf(d.activeElement);
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          items[(i + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          closeMenus();
          title.focus();
        }
      });
    }
    d.addEventListener('mousedown', (e) => {
      if (!$('menubar').contains(e.target)) closeMenus();
    });
  }

  // ------------------------------------------------------------ formatting

  function currentEditor() {
    return editors[P.current];
  }

  function caretNode() {
    const sel = d.getSelection();
    if (!sel || !sel.rangeCount) return null;
    const node = sel.getRangeAt(0).startContainer;
    const el = currentEditor().el;
    return el.contains(node) ? (node.nodeType === 1 ? node : node.parentNode) : null;
  }

  function within(node, selector) {
    const el = currentEditor().el;
    for (let n = node; n && n !== el; n = n.parentNode) if (n.matches && n.matches(selector)) return n;
    return null;
  }

  function refreshFormatButtons() {
    const node = caretNode();
    const state = (name) => {
      try {
        return d.queryCommandState(name);
      } catch (error) {
        return false;
      }
    };
    const pressed = {
      bold: node && state('bold'), italic: node && state('italic'), underline: node && state('underline'),
      strikeThrough: node && state('strikeThrough'), ul: node && !!within(node, 'ul'), ol: node && !!within(node, 'ol'),
      h1: node && !!within(node, 'h1'), h2: node && !!within(node, 'h2'), h3: node && !!within(node, 'h3'),
    };
    for (const b of d.querySelectorAll('#fmtbar [data-fmt]')) {
      if (b.dataset.fmt in pressed) b.setAttribute('aria-pressed', pressed[b.dataset.fmt] ? 'true' : 'false');
    }
    $('fmt-table-ops').hidden = !(node && within(node, 'td, th'));
  }

  // Re-renders the editor from its own Markdown, keeping the selection.
  // `before` is what the editor held before the structural edit that calls
  // this, for Ctrl+Z.
  function rerender(id, before) {
    const e = editors[id];
    const r = readEditor(id);
    const range = rich.set(e.el, r.text, r.a, r.b);
    selectRange(range);
    remember(id, before, r.text);
    scheduleMirror(id);
    refreshFormatButtons();
  }

  // A re-render replaces the editor's content, which the browser's own undo
  // cannot take back: each structural edit keeps the text and selection
  // from before it, and Ctrl+Z restores them while the editor still holds
  // what that edit left (typing since then is undone by the browser first).
  const UNDO_DEPTH = 50;

  function remember(id, before, after) {
    const e = editors[id];
    if (!before || before.text === after) return;
    e.undo.push({ before, after });
    if (e.undo.length > UNDO_DEPTH) e.undo.shift();
  }

  function undoStructural(id) {
    const e = editors[id];
    const last = e.undo[e.undo.length - 1];
    if (!last || rich.get(e.el).text !== last.after) return false;
    e.undo.pop();
    selectRange(rich.set(e.el, last.before.text, last.before.a, last.before.b));
    drawPlaceholder(e.el, last.before.text);
    scheduleMirror(id);
    refreshFormatButtons();
    return true;
  }

  function insertTable() {
    const id = P.current;
    const r = readEditor(id);
    const lines = r.text.split('\n');
    let at = 0;
    let line = 0;
    while (line < lines.length && at + lines[line].length < r.a) {
      at += lines[line].length + 1;
      line++;
    }
    // After the caret's line (a list is left for a new paragraph after it).
    const listLine = /^\s*([-*+]|\d+[.)])\s/;
    let end = line;
    if (lines[line] !== undefined && listLine.test(lines[line])) {
      while (end + 1 < lines.length && (listLine.test(lines[end + 1]) || /^\s+\S/.test(lines[end + 1]))) end++;
    }
    const before = lines.slice(0, end + 1);
    const keepLine = lines[line] !== undefined && lines[line].trim() !== '';
    const head = keepLine ? before : lines.slice(0, line);
    const table = ['|  |  |  |', '| --- | --- | --- |', '|  |  |  |', '|  |  |  |'];
    const rest = lines.slice(keepLine ? end + 1 : line + 1);
    const prefix = head.length ? head.join('\n') + '\n' : '';
    const text = prefix + table.join('\n') + '\n' + (rest.length ? rest.join('\n') : '');
    const caret = prefix.length + 2;
    const range = rich.set(editors[id].el, text, caret, caret);
    selectRange(range);
    remember(id, r, text);
    scheduleMirror(id);
    refreshFormatButtons();
  }

  // Table rows and columns at the caret. A removed row or column takes the
  // caret to the cell that comes into its place; the first row is always
  // the header, so removing it makes the next row the header.
  function tableOp(op) {
    const node = caretNode();
    const cell = node && within(node, 'td, th');
    if (!cell) return;
    const before = readEditor(P.current);
    const row = cell.parentNode;
    const table = within(row, 'table');
    const rows = [...table.querySelectorAll('tr')];
    const ri = rows.indexOf(row);
    const ci = [...row.children].indexOf(cell);
    const cols = row.children.length;
    if (op === 'row-add') {
      const tr = d.createElement('tr');
      for (let i = 0; i < cols; i++) tr.appendChild(d.createElement('td'));
      row.after(tr);
    } else if (op === 'col-add') {
      for (const r of rows) {
        const c = d.createElement(r.children[0] && r.children[0].tagName === 'TH' ? 'th' : 'td');
        (r.children[ci] || r.lastChild).after(c);
      }
    } else if (op === 'row-del') {
      if (rows.length <= 1) {
        table.remove();
      } else {
        const next = rows[ri + 1] || rows[ri - 1];
        row.remove();
        caretInto(next.children[Math.min(ci, next.children.length - 1)]);
      }
    } else if (op === 'col-del') {
      if (cols <= 1) {
        table.remove();
      } else {
        const next = row.children[ci + 1] || row.children[ci - 1];
        for (const r of rows) if (r.children[ci]) r.children[ci].remove();
        caretInto(next);
      }
    }
    rerender(P.current, before);
  }

  function formatCommand(name) {
    const id = P.current;
    const el = editors[id].el;
    el.focus();
    const before = readEditor(id);
    const exec = (cmd, value) => d.execCommand(cmd, false, value);
    switch (name) {
      case 'bold': case 'italic': case 'underline': case 'strikeThrough':
        exec(name);
        scheduleMirror(id);
        refreshFormatButtons();
        return;
      case 'h1': case 'h2': case 'h3': {
        const node = caretNode();
        exec('formatBlock', node && within(node, name) ? 'p' : name);
        break;
      }
      case 'ul': exec('insertUnorderedList'); break;
      case 'ol': exec('insertOrderedList'); break;
      case 'indent': exec('indent'); break;
      case 'outdent': exec('outdent'); break;
      case 'table': insertTable(); return;
      case 'row-add': case 'col-add': case 'row-del': case 'col-del': tableOp(name); return;
      case 'clear': exec('removeFormat'); break;
      default: return;
    }
    rerender(id, before);
  }

  function applyDocFont() {
    for (const id of ['text', 'dictaphone']) {
      const st = editors[id].el.style;
      st.fontFamily = P.RT.font ? '"' + P.RT.font.replace(/"/g, '') + '", Georgia, serif' : '';
      st.fontSize = P.RT.size ? P.RT.size + 'pt' : '';
    }
    $('fmt-font').value = P.RT.font;
    $('fmt-size').value = String(P.RT.size);
  }

  function applyFont(kind, value) {
    const id = P.current;
    const e = editors[id];
    const r = readEditor(id);
    if (r.b > r.a) {
      const sel = d.getSelection();
      if (sel && sel.rangeCount && e.el.contains(sel.getRangeAt(0).startContainer)) {
        const span = d.createElement('span');
        if (kind === 'font') span.style.fontFamily = value;
        else span.style.fontSize = value + 'pt';
        const range = sel.getRangeAt(0);
        span.appendChild(range.extractContents());
        range.insertNode(span);
        rerender(id, r);
      }
    } else if (kind === 'font') {
      P.RT.font = value;
      setPref('docFont', value);
      applyDocFont();
    } else {
      P.RT.size = Number(value) || 0;
      setPref('docSize', P.RT.size);
      applyDocFont();
    }
    $('fmt-font').value = P.RT.font;
    $('fmt-size').value = String(P.RT.size);
    e.el.focus();
  }

  function wireFormatBar() {
    const font = $('fmt-font');
    font.appendChild(h('option', { value: '' }, 'Шрифт программы'));
    for (const f of FONTS) {
      const opt = h('option', { value: f }, f);
      opt.style.fontFamily = f;
      font.appendChild(opt);
    }
    const size = $('fmt-size');
    size.appendChild(h('option', { value: '0' }, 'Размер'));
    for (const s of SIZES) size.appendChild(h('option', { value: String(s) }, String(s)));
    font.addEventListener('change', () => applyFont('font', font.value));
    size.addEventListener('change', () => applyFont('size', size.value));
    for (const b of d.querySelectorAll('#fmtbar [data-fmt]')) {
      if (b.dataset.icon) b.appendChild(icon(b.dataset.icon));
      // Pressing a button never takes the focus from the editor.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => formatCommand(b.dataset.fmt));
    }
    d.addEventListener('selectionchange', () => {
      refreshFormatButtons();
      for (const id of Object.keys(editors)) {
        const sel = d.getSelection();
        if (sel && sel.rangeCount && editors[id].el.contains(sel.getRangeAt(0).startContainer)) scheduleMirror(id);
      }
    });
  }

  // ------------------------------------------------------------ keys

  function editorKeys(e, id) {
    if (id !== 'chat' && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey) {
      const k = e.key.toLowerCase();
      if ((k === 'z' || k === 'я') && undoStructural(id)) {
        e.preventDefault();
        return;
      }
      const map = { b: 'bold', и: 'bold', i: 'italic', ш: 'italic', u: 'underline', г: 'underline' };
      if (map[k]) {
        e.preventDefault();
        formatCommand(map[k]);
        return;
      }
    }
    if (id === 'chat' && e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      sendChat();
      return;
    }
    if (e.key === 'Tab' && id !== 'chat') {
      const node = caretNode();
      const cell = node && within(node, 'td, th');
      if (cell) {
        e.preventDefault();
        const cells = [...within(cell, 'table').querySelectorAll('td, th')];
        const i = cells.indexOf(cell);
        if (!e.shiftKey && i === cells.length - 1) {
          // A new row, and the caret goes on into its first cell.
          tableOp('row-add');
          const now = caretNode();
          const last = now && within(now, 'td, th');
          const added = last && last.parentNode.nextElementSibling;
          if (added && added.firstElementChild) caretInto(added.firstElementChild);
          return;
        }
        const next = cells[i + (e.shiftKey ? -1 : 1)];
        if (next) caretInto(next);
        return;
      }
      if (node && within(node, 'li')) {
        e.preventDefault();
        formatCommand(e.shiftKey ? 'outdent' : 'indent');
      }
    }
  }

  // Makes `range` the document's selection (nothing when there is none).
  function selectRange(range) {
    if (!range) return;
    const sel = d.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  // Puts a collapsed caret at the start of `node`'s contents.
  function caretInto(node) {
    const range = d.createRange();
    range.selectNodeContents(node);
    range.collapse(true);
    selectRange(range);
  }

  function windowKeys(e) {
    const k = e.key;
    const lower = k.toLowerCase();
    if (k === 'Escape') {
      if (openedMenu()) closeMenus();
      else if (P.panelOpen) closePanel();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (lower === 's' || lower === 'ы')) {
      e.preventDefault();
      exportAs('docx');
    } else if ((e.ctrlKey || e.metaKey) && e.shiftKey && (lower === 'c' || lower === 'с')) {
      e.preventDefault();
      copyAll();
    } else if (e.altKey && !e.ctrlKey && (lower === 'f' || lower === 'а')) {
      e.preventDefault();
      openMenuOf(menus()[0], true);
    }
  }

  // ------------------------------------------------------------ context menus

  function showContext(e) {
    e.preventDefault();
    const x = e.clientX || 0;
    const y = e.clientY || 0;
    const target = e.target instanceof w.Element ? e.target : null;
    const row = target && target.closest('.record');
    if (row) {
      selectRecord(row.dataset.path);
      const r = selectedRecord();
      ctxMenu(x, y, [
        { label: 'Расшифровать', shortcut: 'Enter', disabled: S.busy || S.recording, action: transcribeSelected },
        { label: 'Субтитры (.srt)…', title: SUBTITLES_TIP, disabled: !r || isLive(r), action: () => exportSubtitles('srt') },
        { label: 'Субтитры (.vtt)…', title: SUBTITLES_TIP, disabled: !r || isLive(r), action: () => exportSubtitles('vtt') },
        { label: 'Открыть папку записей', action: () => rpc('openFolder', 'records') },
        '-',
        { label: 'Удалить…', shortcut: 'Delete', disabled: !r || isLive(r), action: askDelete },
      ]);
      return;
    }
    const bubble = target && target.closest('.bubble');
    if (bubble) {
      const sel = d.getSelection();
      const text = sel ? sel.toString() : '';
      ctxMenu(x, y, [
        { label: 'Копировать', shortcut: 'Ctrl+C', disabled: !text, action: () => rpc('copy', text) },
        { label: 'Копировать сообщение', action: () => rpc('copy', bubble.textContent) },
        '-',
        { label: 'Очистить общение', action: () => rpc('clearChat') },
      ]);
      return;
    }
    const editor = target && target.closest('.editor.rich');
    if (editor) {
      const id = editor === editors.dictaphone.el ? 'dictaphone' : 'text';
      if (id !== brainField() || S.mode === 'chat') return;
      const r = readEditor(id);
      const items = editItems(editor);
      items.push('-');
      if (S.brainOn) {
        items.push({ heading: 'Мозг: ' + (r.b > r.a ? 'над выделенным' : 'над всем текстом') });
        for (const c of S.chips) {
          if (isText(c.title) && isText(c.command)) items.push({ label: c.title, disabled: S.busy || S.recording, action: () => runCommand(c.command, false) });
        }
        if (S.lastOwn) items.push({ label: 'Повторить: ' + cut(S.lastOwn, 29, 30), disabled: S.busy || S.recording, action: () => runCommand(S.lastOwn, true) });
        items.push({ label: 'Своя команда…', action: openPanel });
      } else {
        items.push({ heading: 'Мозг выключен' });
        items.push({ label: 'Включить мозг…', action: () => rpc('openSettings', 'brain') });
      }
      items.push('-');
      items.push({ label: 'Копировать весь текст', shortcut: 'Ctrl+Shift+C', action: copyAll });
      if (id === 'text') items.push({ label: 'Отправить в Word', action: ACTIONS['send-word'] });
      ctxMenu(x, y, items);
      return;
    }
    const field = target && target.closest('input, textarea, [contenteditable="true"]');
    if (field) {
      ctxMenu(x, y, editItems(field));
      return;
    }
    const sel = d.getSelection();
    if (sel && sel.toString()) ctxMenu(x, y, editItems(null));
  }

  // ------------------------------------------------------------ wiring

  function switchMode(mode) {
    if (S.recording || mode === S.mode) return;
    S.mode = mode;
    rpc('setMode', mode);
    closePanel();
    setStatus(HINTS[mode], 'info');
    draw();
  }

  function wire() {
    makeEditor('text', $('ed-text'));
    makeEditor('dictaphone', $('ed-dictaphone'));
    makeEditor('chat', $('ed-chat'));
    for (const id of Object.keys(editors)) {
      editors[id].el.addEventListener('keydown', (e) => editorKeys(e, id));
      editors[id].el.addEventListener('input', () => drawPlaceholder(editors[id].el));
      drawPlaceholder(editors[id].el);
    }
    wireMenus();
    wireFormatBar();
    const tabs = [...d.querySelectorAll('.tab')];
    for (const tab of tabs) {
      tab.addEventListener('click', () => switchMode(tab.dataset.mode));
      tab.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
        e.preventDefault();
        const next = tabs[(tabs.indexOf(tab) + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
        if (!next.disabled) {
          next.focus();
          switchMode(next.dataset.mode);
        }
      });
    }
    d.addEventListener('click', (e) => {
      const el = e.target instanceof w.Element ? e.target.closest('[data-action]') : null;
      if (!el || el.disabled) return;
      if ($('menubar').contains(el)) closeMenus();
      runAction(el.dataset.action);
    });
    $('rec-text').addEventListener('click', () => record('text'));
    $('rec-dictaphone').addEventListener('click', () => record('dictaphone'));
    $('rec-chat').addEventListener('click', () => record('chat'));
    $('pause').addEventListener('click', () => rpc('pause'));
    $('brain-text').addEventListener('click', () => (P.panelOpen ? closePanel() : openPanel()));
    $('brain-dictaphone').addEventListener('click', () => (P.panelOpen ? closePanel() : openPanel()));
    $('copy-text').addEventListener('click', copyAll);
    $('clear-text').addEventListener('click', () => clearField('text'));
    $('clear-dictaphone').addEventListener('click', () => clearField('dictaphone'));
    $('import').addEventListener('click', importMedia);
    $('diarize').addEventListener('change', () => rpc('setDiarize', $('diarize').checked));
    $('diar-fast').addEventListener('change', () => rpc('setDiarFast', $('diar-fast').checked));
    $('transcribe').addEventListener('click', transcribeSelected);
    $('records-folder').addEventListener('click', () => rpc('openFolder', 'records'));
    $('delete').addEventListener('click', askDelete);
    $('send').addEventListener('click', sendChat);
    $('clear-chat').addEventListener('click', () => rpc('clearChat'));
    $('undo').addEventListener('click', () => rpc('undo'));
    $('continue').addEventListener('click', () => mirrorNow(brainField()).then(() => rpc('continue')));
    $('run-own').addEventListener('click', () => runCommand($('own-prompt').value, true));
    $('own-prompt').addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (!e.shiftKey || e.ctrlKey)) {
        e.preventDefault();
        runCommand($('own-prompt').value, true);
      }
    });
    $('progress-cancel').addEventListener('click', () => rpc('cancelDownload'));
    $('toast').addEventListener('click', () => { $('toast').hidden = true; });
    const list = $('records');
    list.addEventListener('click', (e) => {
      const row = e.target instanceof w.Element ? e.target.closest('.record') : null;
      if (row) selectRecord(row.dataset.path);
    });
    list.addEventListener('dblclick', (e) => {
      const row = e.target instanceof w.Element ? e.target.closest('.record') : null;
      if (row) {
        selectRecord(row.dataset.path);
        transcribeSelected();
      }
    });
    list.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        moveRecord(e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        transcribeSelected();
      } else if (e.key === 'Delete') {
        e.preventDefault();
        askDelete();
      }
    });
    d.addEventListener('keydown', windowKeys);
    d.addEventListener('contextmenu', showContext);
    d.addEventListener('keydown', (e) => {
      if ((e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) && d.activeElement) {
        const box = d.activeElement.getBoundingClientRect();
        const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 8, clientY: box.top + 8 });
        e.preventDefault();
        d.activeElement.dispatchEvent(ev);
      }
    });
    // Files dropped outside the editors would navigate the view away.
    d.addEventListener('dragover', (e) => e.preventDefault());
    d.addEventListener('drop', (e) => e.preventDefault());

    on('state', (st) => {
      merge(st);
      P.loaded = true;
      draw();
    });
    on('status', (st) => {
      S.status = normStatus(st);
      drawStatus();
    });
    on('progress', (p) => {
      S.progress = normProgress(p);
      drawStatus();
      drawBanners();
    });
    on('setText', onSetText);
    on('reasoningDone', () => toast('Рассуждение завершено'));
  }

  function start() {
    wire();
    draw();
    rpc('prefs').then((prefs) => {
      if (prefs && typeof prefs === 'object') Object.assign(PREFS, prefs);
      P.RT.font = FONTS.includes(pref('docFont', '')) ? pref('docFont', '') : '';
      const size = Number(pref('docSize', '0'));
      P.RT.size = SIZES.includes(size) ? size : 0;
      applyDocFont();
    }, () => {});
    const loaded = (st) => {
      merge(st);
      P.loaded = true;
      draw();
    };
    rpc('ready').then(loaded, () => loaded(null));
  }

  if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', start);
  else start();
})();
