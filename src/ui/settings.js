// The settings page: one script for the five settings dialogs, the page
// chosen by the query parameter `page`. It asks the host for its data
// (settingsGet), builds its form and sends everything back as one object
// (settingsSave); the brain page also runs checks, tests and downloads.
//
// Outside text (model names, descriptions, answers, errors, device names)
// becomes text nodes through h(). Stored keys arrive masked ("***1234"): a
// masked field's first edit starts it empty, so what the user types or
// pastes is the new key and Backspace clears it; left alone, the mask goes
// back and the host keeps the stored key.
(function () {
  'use strict';
  const w = window;
  const d = document;

  const TITLES = { brain: 'Мозг и нейронки', dictation: 'Диктовка', chips: 'Команды на кнопках', prompts: 'Промпты нейронке', view: 'Вид' };
  const params = new URLSearchParams(w.location.search);
  const PAGE = params.get('page') || 'brain';
  const MAX_CHIPS = 10;
  const DEFAULT_QUESTION = 'Привет! Кто ты? Ответь одной фразой.';
  const MODES = [
    ['cloud', 'Облако: Gemini, Claude, ChatGPT и др.'],
    ['local', 'На этом компьютере'],
    ['server', 'Свой сервер'],
    ['off', 'Выключен'],
  ];

  const OTHER = '\u0000other'; // the selector's "type a name" entry
  let D = null; // the page data
  let ADV = false; // advanced settings
  let mode = 'off'; // the brain mode shown
  let chips = []; // the chip rows being edited
  let look = null; // the look before the preview, for "Отмена"
  const dirty = new Set(); // ids of fields the user has changed
  const results = { brains: null, models: null }; // the tests' rows, kept over a refresh
  // The cloud section: the service and model shown, the key field's value,
  // the model lists by service (remembered, replaced by fresh ones), which
  // of them are fresh, whether paid models are shown, and whether the model
  // is typed by hand.
  let cloudSvc = '';
  let cloudModel = '';
  let cloudKey = '';
  let MODELS = {};
  const FRESH = {};
  let showPaid = false;
  let other = false;

  const isMask = (v) => typeof v === 'string' && v.startsWith('***');
  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v, def) => (typeof v === 'number' && Number.isFinite(v) ? v : def);
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  const list = (v) => (Array.isArray(v) ? v : []);
  const val = (id) => ($(id) ? $(id).value : '');
  const checked = (id) => !!($(id) && $(id).checked);

  // Seconds with one decimal and a comma: "1,2 с".
  function secs(ms) {
    return (Math.max(0, Number(ms) || 0) / 1000).toFixed(1).replace('.', ',') + ' с';
  }

  // ------------------------------------------------------------ controls

  function field(id, label, value, attrs) {
    const input = h('input', Object.assign({ id, type: 'text', 'aria-label': label }, attrs || {}));
    input.value = value === undefined || value === null ? '' : String(value);
    return h('label', { for: id }, label, input);
  }

  // A password field for a key the host may have sent masked.
  function keyField(id, label, value) {
    const input = h('input', { id, type: 'password', autocomplete: 'off', spellcheck: 'false', 'aria-label': label });
    input.value = str(value);
    let masked = isMask(input.value);
    input.addEventListener('beforeinput', (e) => {
      if (!masked) return;
      masked = false;
      input.value = '';
      if (String(e.inputType || '').startsWith('delete')) {
        e.preventDefault();
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    return h('label', { for: id }, label, input);
  }

  function check(id, label, on, attrs) {
    const box = h('input', Object.assign({ id, type: 'checkbox', 'aria-label': label }, attrs || {}));
    box.checked = !!on;
    return h('label', { class: 'check', for: id }, box, ' ', label);
  }

  function select(id, label, options, current) {
    const sel = h('select', { id, 'aria-label': label },
      options.map(([value, text]) => h('option', { value }, text)));
    sel.value = current;
    if (sel.value !== current && options.length) sel.value = options[0][0];
    return h('label', { for: id }, label, sel);
  }

  function button(id, text, onclick, attrs) {
    return h('button', Object.assign({ id, type: 'button', onclick }, attrs || {}), text);
  }

  function section(title, ...children) {
    return h('section', { 'aria-label': title }, h('h2', null, title), children);
  }

  function out(id) {
    return h('div', { id, class: 'set-answer', role: 'status' });
  }

  function say(id, text, error) {
    const el = $(id);
    if (!el) return;
    el.textContent = text;
    el.classList.toggle('set-err', !!error);
  }

  function progressBar() {
    return h('div', { id: 'progress', hidden: true },
      h('div', { id: 'progress-label', class: 'set-note' }), h('div', { class: 'set-bar' }, h('div', { id: 'progress-fill' })));
  }

  // ------------------------------------------------------------ brain page

  function services() {
    return list(obj(obj(D).cloud).services).map(obj);
  }
  function service(id) {
    return services().find((s) => s.id === id) || {};
  }

  function brainPage() {
    const cloud = obj(D.cloud);
    const server = obj(D.server);
    const pc = obj(D.pc);
    const local = obj(D.local);
    const svc = service(cloudSvc);
    const body = [];
    body.push(section('Где считает мозг',
      h('div', { class: 'set-modes', role: 'group', 'aria-label': 'Где считает мозг' },
        MODES.map(([m, text]) => button('mode-' + m, text, () => { mode = m; rebuild(); },
          { 'aria-pressed': String(mode === m) }))),
      ADV ? check('mode-pc', 'Korvel / Ollama / LM Studio по адресу (см. ниже)', mode === 'pc',
        { onchange: (e) => { mode = e.target.checked ? 'pc' : 'cloud'; rebuild(); } }) : null));

    const shown = modelList(cloudSvc);
    const listed = shown.some((m) => str(m.id) === cloudModel);
    const paid = FRESH[cloudSvc] && list(MODELS[cloudSvc]).some((m) => obj(m).free !== true);
    const cloudSection = section('Облако',
      select('cloud-service', 'Сервис', services().map((s) => [str(s.id), str(s.name) + (s.hasKey ? ' · ключ из набора' : '')]), cloudSvc),
      h('div', { class: 'set-row' }, keyField('cloud-key', 'Ключ API', cloudKey),
        button('cloud-check', 'Проверить', () => listModels('cloud-check-out'))),
      h('div', { class: 'set-row' }, modelSelect(shown, listed),
        button('cloud-list', 'Список', () => listModels('cloud-check-out'))),
      Object.assign(field('cloud-model', 'Имя модели', cloudModel), { hidden: !other, id: 'cloud-model-typed' }),
      h('p', { id: 'cloud-model-about', class: 'set-note' }, modelAbout(shown, listed)),
      paid ? check('cloud-paid', 'Показывать и платные модели', showPaid, { onchange: (e) => { showPaid = e.target.checked; rebuild(); } }) : null,
      out('cloud-check-out'),
      ADV ? field('cloud-base', 'Адрес', str(cloud.base)) : null,
      askRow('cloud'),
      h('p', { class: 'set-note' }, str(svc.note), ' Ключ хранится только на этом компьютере. ',
        svc.keyUrl ? button('key-page', str(svc.keyUrl), () => rpc('openKeyPage', cloudSvc)) : null));
    cloudSection.hidden = mode !== 'cloud';
    cloudSection.id = 'section-cloud';
    body.push(cloudSection);

    const installed = list(local.installed).map(obj);
    const catalog = list(local.catalog).map(obj);
    const localSection = section('На этом компьютере',
      select('local-model', 'Модель', installed.length ? installed.map((m) => [str(m.id), str(m.name) || str(m.id)]) : [['', '— модели ещё не скачаны —']], str(local.model)),
      h('div', { class: 'set-row' },
        select('local-catalog', 'Каталог', catalog.map((m) => [str(m.id), (m.has ? '✓ ' : '') + str(m.name) + ' · ' + num(m.sizeGB, 0) + ' ГБ · память ' + num(m.ramGB, 0) + ' ГБ']), ''),
        button('local-download', 'Скачать', () => longCall('local-out', 'downloadModel', val('local-catalog'))),
        button('local-refresh', 'Обновить список', () => longCall('local-out', 'refreshCatalog'))),
      h('p', { class: 'set-note' }, 'Движок llama.cpp: ' + (local.engineInstalled ? 'установлен' : 'не установлен — поставится перед первой моделью')),
      ADV ? [
        select('local-backend', 'Вычисления', [['cpu', 'процессор'], ['vulkan', 'видеокарта (Vulkan)'], ['cuda', 'видеокарта NVIDIA (CUDA)']], str(local.backend) || 'cpu'),
        h('div', { class: 'set-row' }, field('local-url', 'Свой адрес .gguf', ''),
          button('local-url-download', 'Скачать', () => longCall('local-out', 'downloadModel', val('local-url')))),
        button('engine-install', 'Установить / обновить движок', () => longCall('local-out', 'installEngine', val('local-backend'))),
      ] : null,
      out('local-out'),
      h('p', { class: 'set-note' }, 'Нейронка работает внутри Слогаря, текст никуда не уходит. Модель качается один раз в папку данных.'),
      progressBar());
    localSection.hidden = mode !== 'local';
    localSection.id = 'section-local';
    body.push(localSection);

    const ownSection = (kind, title, slot, note) => {
      const s = section(title,
        field(kind + '-base', 'Адрес', str(slot.base)),
        field(kind + '-model', 'Модель', str(slot.model)),
        h('div', { class: 'set-row' }, keyField(kind + '-key', 'Ключ', str(slot.key)),
          button(kind + '-check', 'Проверить', () => checkOwn(kind))),
        out(kind + '-check-out'),
        askRow(kind),
        note ? h('p', { class: 'set-note' }, note) : null);
      s.id = 'section-' + kind;
      s.hidden = mode !== kind;
      return s;
    };
    body.push(ownSection('server', 'Свой сервер', server, 'Любой OpenAI-совместимый адрес: сервер сайта с GigaChat, свой llama-server.'));
    if (ADV) body.push(ownSection('pc', 'Korvel / Ollama / LM Studio', Object.assign({ base: str(pc.base) || 'http://127.0.0.1:8091/v1' }, pc.base ? pc : {}, { key: pc.key, model: pc.model })));
    const off = section('Выключен', h('p', null, 'Текст вставляется как распознан. Команды Мозга и голосовые команды «…, Слогарь, …» не работают.'));
    off.id = 'section-off';
    off.hidden = mode !== 'off';
    body.push(off);

    if (ADV) {
      const n = num(D.keysCount, 0);
      body.push(section('Набор ключей slogar-keys.json',
        h('textarea', { id: 'keys-text', 'aria-label': 'Набор ключей', placeholder: '{"format": "slogar-keys/1", "services": {"groq": {"key": "…"}}}' }),
        h('div', { class: 'set-row' },
          button('keys-file', 'Файл…', () => rpc('pickFile', 'json').then((text) => { if (typeof text === 'string' && text) $('keys-text').value = text; }, () => {})),
          button('keys-import', 'Импортировать', importKeys)),
        h('p', { id: 'keys-count', class: 'set-note' }, n ? 'В наборе: ' + n + ' ' + plural(n, 'сервис', 'сервиса', 'сервисов') : 'набор не импортирован'),
        out('keys-out')));
    }

    body.push(section('Тест всех мозгов',
      field('test-question', 'Вопрос', ''),
      h('div', { class: 'set-row' }, button('test-brains', 'Тест', testBrains), button('test-models', 'Тест по моделям', testModels)),
      h('div', { id: 'test-brains-out' }), h('div', { id: 'test-models-out' })));
    body.push(section('Отладчик ИИ',
      check('debug-raw', 'Записывать сырой обмен с нейронками', D.debugRaw, { onchange: (e) => rpc('setDebug', e.target.checked) }),
      button('debugger', 'Открыть отладчик', () => rpc('openDebugger'))));
    body.push(check('advanced', 'Расширенные настройки', ADV, { onchange: (e) => { ADV = e.target.checked; setPref('adv', ADV ? '1' : ''); rebuild(); } }));
    return body;
  }

  // The list the model selector shows: the fresh one, else the remembered
  // one, else the picks; free models only unless paid ones are switched on
  // (or the filter would leave nothing).
  function modelList(id) {
    const remembered = list(MODELS[id]).map(obj);
    const picks = list(service(id).picks).map(obj).map((m) => Object.assign({}, m, { recommended: true }));
    const all = remembered.length ? remembered : picks;
    if (!FRESH[id] || showPaid) return all;
    const free = all.filter((m) => m.free === true);
    return free.length ? free : all;
  }

  function modelLabel(m) {
    const name = str(m.name) && str(m.name) !== str(m.id) ? str(m.name) + ' · ' : '';
    return name + str(m.id) + (m.free === true ? ' · бесплатно' : m.free === false || m.price ? ' · платная' : '');
  }

  function modelSelect(shown, listed) {
    const star = shown.filter((m) => m.recommended);
    const rest = shown.filter((m) => !m.recommended);
    const option = (m) => h('option', { value: str(m.id) }, (m.recommended ? '★ ' : '') + modelLabel(m));
    const groups = [];
    if (star.length) groups.push(h('optgroup', { label: 'Рекомендуемые' }, star.map(option)));
    if (rest.length) {
      groups.push(h('optgroup', { label: FRESH[cloudSvc] ? 'Все модели сервиса · ' + list(MODELS[cloudSvc]).length : 'Другие' }, rest.map(option)));
    }
    if (cloudModel && !listed) groups.unshift(h('option', { value: cloudModel }, cloudModel + ' · своя'));
    groups.push(h('option', { value: OTHER }, 'Другая — впишу имя вручную…'));
    const sel = h('select', { id: 'cloud-model-select', 'aria-label': 'Модель', onchange: (e) => pickModel(e.target.value) }, groups);
    sel.value = other ? OTHER : cloudModel;
    return h('label', { for: 'cloud-model-select' }, 'Модель', sel);
  }

  // Thousands as "К", millions as "М".
  function size(n) {
    if (n >= 1e6) return String(Math.round(n / 1e5) / 10).replace('.', ',') + 'М';
    if (n >= 1e3) return Math.round(n / 1e3) + 'К';
    return String(n);
  }

  function modelAbout(shown, listed) {
    if (!cloudModel) return '';
    const m = shown.find((x) => str(x.id) === cloudModel) || list(MODELS[cloudSvc]).map(obj).find((x) => str(x.id) === cloudModel);
    if (!m && !listed) return 'Модель не из списка сервиса — имя должно быть точным, проверьте кнопкой «Проверить».';
    const parts = [];
    if (m.recommended) parts.push('★ рекомендуем');
    if (num(m.context, 0)) parts.push('окно ' + size(m.context));
    if (num(m.maxOut, 0)) parts.push('ответ до ' + size(m.maxOut));
    if (m.free === true) parts.push('бесплатно');
    else if (str(m.price)) parts.push(str(m.price));
    if (list(m.tags).length) parts.push(list(m.tags).filter((t) => typeof t === 'string').join(', '));
    if (str(m.owner) && !['google', 'cloudflare'].includes(cloudSvc)) parts.push(str(m.owner));
    let about = str(m.pick) || str(m.about);
    if (about.length > 220) about = about.slice(0, 220) + '…';
    if (about) parts.push(about);
    if (!FRESH[cloudSvc]) parts.push('полный список — кнопка «Список»');
    return parts.join(' · ');
  }

  // A model picked in the selector; in cloud mode it is saved at once.
  function pickModel(value) {
    if (value === OTHER) {
      other = true;
      rebuild();
      $('cloud-model').focus();
      return;
    }
    other = false;
    cloudModel = value;
    dirty.delete('cloud-model');
    rebuild();
    if (mode !== 'cloud') return;
    rpc('settingsSave', 'brain', collect()).then((r) => {
      say('cloud-check-out', r ? str(r) : 'Рабочая модель: ' + str(service(cloudSvc).name) + ' · ' + cloudModel, !!r);
    }, (e) => say('cloud-check-out', String(e), true));
  }

  function pickService(id) {
    const s = service(id);
    cloudSvc = id;
    cloudModel = str(s.model);
    cloudKey = id === str(obj(D.cloud).service) ? str(obj(D.cloud).key) || str(s.key) : str(s.key);
    other = false;
    for (const f of ['cloud-key', 'cloud-model', 'cloud-base', 'cloud-model-select']) dirty.delete(f);
    rebuild();
    if ($('cloud-base')) $('cloud-base').value = str(s.base);
  }

  function askRow(kind) {
    return [
      h('div', { class: 'set-row' }, field(kind + '-question', 'Вопрос', DEFAULT_QUESTION), button(kind + '-ask', 'Спросить', () => ask(kind))),
      out(kind + '-answer'),
    ];
  }

  function slotOf(kind) {
    if (kind === 'cloud') return { id: cloudSvc, base: ADV ? val('cloud-base') : str(service(cloudSvc).base), key: val('cloud-key'), model: val('cloud-model') };
    return { id: kind, base: val(kind + '-base'), key: val(kind + '-key'), model: val(kind + '-model') };
  }

  function ask(kind) {
    const s = slotOf(kind);
    if (kind === 'cloud' && !s.key) return say(kind + '-answer', 'Сначала вставьте ключ API', true);
    if (!s.base) return say(kind + '-answer', 'Сначала впишите адрес', true);
    say(kind + '-answer', '…');
    rpc('askBrain', s.id, s.base, s.key, s.model, val(kind + '-question')).then((r) => {
      const o = obj(r);
      if (o.err) say(kind + '-answer', 'Не ответила за ' + secs(o.ms) + ': ' + str(o.err), true);
      else say(kind + '-answer', ' Модель отвечает · ' + secs(o.ms) + '\n' + str(o.answer));
    }, (e) => say(kind + '-answer', String(e), true));
  }

  function listModels(outId) {
    const s = slotOf('cloud');
    if (s.id === 'cloudflare' && s.base.includes('ACCOUNT_ID') && !str(service(s.id).account)) {
      return say(outId, 'Для Cloudflare нужен ACCOUNT_ID: в расширенных настройках впишите его в адрес или импортируйте набор ключей с полем account', true);
    }
    if (!s.key) return say(outId, 'Сначала вставьте ключ API', true);
    say(outId, '…');
    rpc('cloudModels', s.id, s.base, s.key, str(service(s.id).account)).then((r) => {
      const o = obj(r);
      if (o.err) return say(outId, 'Не отвечает: ' + str(o.err), true);
      const models = list(o.models).map(obj);
      const free = models.filter((m) => m.free).length;
      MODELS[s.id] = models;
      FRESH[s.id] = true;
      rebuild();
      say(outId, 'Ключ работает · ' + secs(o.ms) + ' · моделей: ' + models.length + ', бесплатных: ' + free + ' · список запомнен');
    }, (e) => say(outId, String(e), true));
  }

  function checkOwn(kind) {
    const s = slotOf(kind);
    say(kind + '-check-out', '…');
    rpc('checkBrain', s.base, s.key, s.model, kind).then((r) => {
      const o = obj(r);
      if (o.err) return say(kind + '-check-out', 'Не отвечает: ' + str(o.err), true);
      if (o.model && !val(kind + '-model')) $(kind + '-model').value = str(o.model);
      say(kind + '-check-out', 'Отвечает · ' + secs(o.ms) + ' · моделей: ' + list(o.models).length);
    }, (e) => say(kind + '-check-out', String(e), true));
  }

  function longCall(outId, method, ...args) {
    say(outId, '…');
    rpc(method, ...args).then((r) => say(outId, str(r)), (e) => say(outId, String(e), true));
  }

  function importKeys() {
    rpc('importKeys', val('keys-text')).then((r) => {
      const text = str(r);
      say('keys-out', text, text.startsWith('Не разобрал'));
      if (!text.startsWith('Не разобрал')) $('keys-text').value = '';
    }, (e) => say('keys-out', String(e), true));
  }

  function testBrains() {
    $('test-brains').disabled = true;
    rpc('testBrains', val('test-question')).then((targets) => {
      results.brains = list(targets).map(obj).map((t) => ({ id: str(t.id), name: str(t.name), text: 'проверяю…', err: false }));
      drawBrainTests();
    }, () => { $('test-brains').disabled = false; });
  }

  function drawBrainTests() {
    const box = $('test-brains-out');
    if (!box || !results.brains) return;
    box.replaceChildren(...(results.brains.length
      ? results.brains.map((r) => h('div', { class: r.err ? 'set-err' : '' }, r.name + ': ' + r.text))
      : [h('div', null, 'Ни один мозг не настроен: нет ни модели, ни адреса, ни ключа')]));
  }

  function testModels() {
    $('test-models').disabled = true;
    rpc('testModels', val('test-question')).then((svcs) => {
      results.models = list(svcs).map(obj).map((s) => ({ svc: str(s.svc), name: str(s.name), note: 'запрашиваю список моделей…', total: 0, rows: [] }));
      drawModelTests();
    }, () => { $('test-models').disabled = false; });
  }

  function drawModelTests() {
    const box = $('test-models-out');
    if (!box || !results.models) return;
    if (!results.models.length) {
      box.replaceChildren(h('div', null, 'Нет ни одного облачного сервиса с ключом — вставьте ключ или импортируйте набор ключей'));
      return;
    }
    box.replaceChildren(...results.models.map((s) => {
      const good = s.rows.filter((r) => r.ok).sort((a, b) => (b.recommended - a.recommended) || (a.ms - b.ms));
      const bad = s.rows.filter((r) => !r.ok);
      return h('div', { class: 'set-test-svc' },
        h('div', null, s.name + ': ' + (s.err ? s.err : s.total ? 'ответили ' + good.length + ' из ' + s.total + (s.rows.length < s.total ? ' · готово ' + s.rows.length : '') : s.note)),
        good.map((r) => h('div', null, (r.recommended ? '★ ' : '') + r.name + (r.free ? ' · бесплатно' : '') + ' · ' + secs(r.ms) + ' — ' + r.answer + ' ',
          r.svc === cloudSvc && r.model === cloudModel ? 'рабочая' : button('', 'Выбрать', () => pick(r.svc, r.model)))),
        bad.length ? h('details', null, h('summary', null, 'Не ответили: ' + bad.length), bad.map((r) => h('div', { class: 'set-err' }, r.name + ': ' + r.err))) : null);
    }));
  }

  // "Выбрать": cloud mode with that service and model, saved at once.
  function pick(svc, model) {
    mode = 'cloud';
    pickService(svc);
    cloudModel = model;
    rebuild();
    rpc('settingsSave', 'brain', collect()).then((r) => say('note', str(r), !!r));
  }

  // ------------------------------------------------------------ dictation page

  let hotkey = { mods: 0, vk: 0 };
  let recording = false;

  function dictationPage() {
    const cap = obj(D.caption);
    hotkey = { mods: num(D.hotkeyMods, 0), vk: num(D.hotkeyVk, 0) };
    const mics = list(D.micDevices).filter((m) => typeof m === 'string');
    const micOptions = [['', 'Устройство по умолчанию'], ...mics.map((m) => [m, m])];
    const stored = str(D.micDevice);
    if (stored && !mics.includes(stored)) micOptions.push([stored, stored + ' · сейчас не подключено']);
    return [
      section('Распознавание',
        h('p', null, 'GigaAM v3 · 213 МБ · ' + (D.modelReady ? 'установлен' : 'не установлен') + ' · ' + str(D.dir)),
        h('div', { class: 'set-row' },
          button('model-install', 'Докачать / обновить', () => rpc('install')),
          button('model-remove', 'Удалить пакет', () => rpc('removeModel').then((r) => {
            if (typeof r === 'string' && r) say('model-out', r, true);
            else say('model-out', 'Пакет удалён — скачается снова при первой диктовке');
          }, (e) => say('model-out', String(e), true)))),
        out('model-out'),
        field('asr-threads', 'Потоков распознавания', num(D.asrThreads, 2), { type: 'number', min: 1, max: 32 }),
        select('mic-device', 'Микрофон', micOptions, stored),
        select('capture-source', 'Источник диктофона', [['', 'Микрофон'], ['system', 'Звук из колонок и наушников'], ['both', 'Микрофон и звук компьютера']], str(D.captureSource)),
        check('live-insert', 'Вставлять фразы по ходу речи', D.liveInsert),
        check('auto-tidy', 'Причёсывать каждую диктовку мозгом (первая команда из списка)', D.autoTidy),
        progressBar()),
      section('Диктовка в любое окно',
        h('div', { class: 'set-row' }, h('output', { id: 'hotkey', 'aria-label': 'Горячая клавиша' }, keyName(hotkey.mods, hotkey.vk)),
          button('hotkey-record', 'Задать новое…', startRecording)),
        check('hotkey-hold', 'Диктовать, пока зажато сочетание', D.hotkeyHold),
        h('p', { class: 'set-note' }, 'Сочетание применится после «Сохранить».'),
        h('p', { id: 'hotkey-err', class: 'set-err' }, str(D.hotkeyErr))),
      section('Плашка с расшифровкой',
        field('cap-opacity', 'Непрозрачность, %', num(cap.opacity, 75), { type: 'number', min: 10, max: 100 }),
        field('cap-height', 'Высота, px', num(cap.height, 120), { type: 'number', min: 40, max: 600 }),
        field('cap-font', 'Размер текста, pt', num(cap.font, 32), { type: 'number', min: 10, max: 120 }),
        field('cap-color', 'Цвет текста', str(cap.color) || '#ffffff', { type: 'color' }),
        field('cap-idle', 'Текст в ожидании', str(cap.idle)),
        select('cap-bottom', 'Положение', [['0', 'вверху'], ['1', 'внизу']], cap.bottom ? '1' : '0'),
        h('p', { class: 'set-note' }, 'Показать или скрыть: ' + str(D.captionHotkeyText))),
      section('Диктофон: разметка по говорящим',
        h('p', null, 'Разметка говорящих · 34 МБ · ' + (D.diarModelReady ? 'установлена' : 'не установлена')),
        button('diar-download', 'Скачать', () => rpc('downloadDiarModel').then((r) => {
          const text = str(r);
          say('diar-out', text, text.startsWith('Не скач') || text.includes('не установ'));
        }, (e) => say('diar-out', String(e), true))),
        out('diar-out'),
        check('diarize', 'Размечать, кто говорит', D.diarizeEnabled, { disabled: !D.diarModelReady }),
        keyField('hf-token', 'Токен Hugging Face', str(D.hfToken))),
      section('Запуск',
        check('autostart', 'Запускать вместе с системой', D.autostart),
        check('tray', 'Сворачивать в значок у часов', D.tray)),
    ];
  }

  function startRecording() {
    recording = true;
    $('hotkey').textContent = 'Нажмите сочетание… (Escape — отмена)';
  }

  function onKey(e) {
    if (recording) {
      e.preventDefault();
      if (e.key === 'Escape') {
        recording = false;
        $('hotkey').textContent = keyName(hotkey.mods, hotkey.vk);
        return;
      }
      const vk = vkFromEvent(e);
      if (!vk) return; // a modifier alone: wait for the key
      const mods = modsFromEvent(e);
      if (!mods) {
        say('hotkey-err', 'Нужна хотя бы одна из Ctrl, Alt, Shift, Win', true);
        return;
      }
      recording = false;
      hotkey = { mods, vk };
      $('hotkey').textContent = keyName(mods, vk);
      say('hotkey-err', '');
      return;
    }
    if (e.key === 'Escape') cancel();
  }

  // ------------------------------------------------------------ chips, prompts, view

  function chipsPage() {
    const rows = [];
    chips.forEach((c, i) => {
      if (i === 4) rows.push(h('div', { class: 'set-divider' }, 'ниже — под «Ещё»'));
      const row = h('div', { class: 'set-chip', draggable: 'true', 'data-index': i },
        h('input', { type: 'text', 'aria-label': 'Название ' + (i + 1), class: 'chip-title', value: c.title, oninput: (e) => { chips[i].title = e.target.value; } }),
        h('input', { type: 'text', 'aria-label': 'Команда ' + (i + 1), class: 'chip-command', value: c.command, oninput: (e) => { chips[i].command = e.target.value; } }),
        button('', '×', () => { chips.splice(i, 1); rebuild(); }, { 'aria-label': 'Убрать ' + (i + 1) }));
      row.addEventListener('dragstart', (e) => e.dataTransfer && e.dataTransfer.setData('text/plain', String(i)));
      row.addEventListener('dragover', (e) => e.preventDefault());
      row.addEventListener('drop', (e) => {
        e.preventDefault();
        moveChip(Number(e.dataTransfer ? e.dataTransfer.getData('text/plain') : -1), i);
      });
      rows.push(row);
    });
    return [
      section('Команды на кнопках', rows),
      h('div', { class: 'set-row' },
        button('chip-add', 'Добавить', () => { if (chips.length < MAX_CHIPS) { chips.push({ title: '', command: '' }); rebuild(); } }, { disabled: chips.length >= MAX_CHIPS }),
        button('chip-defaults', 'По умолчанию', () => { chips = copyChips(D.defaults); rebuild(); })),
    ];
  }

  function moveChip(from, to) {
    if (!(from >= 0 && from < chips.length) || from === to) return;
    const [c] = chips.splice(from, 1);
    chips.splice(to, 0, c);
    rebuild();
  }

  function copyChips(v) {
    return list(v).map(obj).map((c) => ({ title: str(c.title), command: str(c.command) })).slice(0, MAX_CHIPS);
  }

  function promptsPage() {
    const area = (id, label, value) => h('label', { for: id }, label, h('textarea', { id, 'aria-label': label }, str(value)));
    return [
      area('prompt-system', 'Обязательный системный промпт (первым в каждом запросе; пусто — нет)', D.system),
      area('prompt-dictation', 'Промпт диктовки', D.dictation),
      area('prompt-selection', 'Промпт для выделенного текста', D.selection),
      area('prompt-chat', 'Промпт общения', D.chat),
    ];
  }

  function viewPage() {
    const zooms = [80, 90, 100, 110, 125, 150, 175, 200];
    const preview = () => w.__look && w.__look({ theme: val('theme'), contrast: checked('contrast') });
    return [
      select('theme', 'Тема', [['', 'Как в Windows'], ['light', 'Светлая'], ['dark', 'Тёмная']], str(D.theme)),
      check('contrast', 'Высокий контраст', D.highContrast),
      select('zoom', 'Масштаб', zooms.map((z) => [String(z), z + ' %']), String(num(D.zoom, 100))),
      h('p', { class: 'set-note' }, 'Масштаб применится после «Сохранить».'),
    ].map((el) => { el.addEventListener('change', preview); return el; });
  }

  // ------------------------------------------------------------ collect, save, refresh

  function collect() {
    if (PAGE === 'view') return { theme: val('theme'), highContrast: checked('contrast'), zoom: Number(val('zoom')) || 100 };
    if (PAGE === 'chips') {
      return { chips: chips.map((c) => ({ title: c.title.trim(), command: c.command.trim() })).filter((c) => c.title && c.command).slice(0, MAX_CHIPS) };
    }
    if (PAGE === 'prompts') return { dictation: val('prompt-dictation'), selection: val('prompt-selection'), chat: val('prompt-chat'), system: val('prompt-system') };
    if (PAGE === 'dictation') {
      const cap = obj(D.caption);
      return {
        asrThreads: Number(val('asr-threads')) || 0, liveInsert: checked('live-insert'), autoTidy: checked('auto-tidy'),
        hotkeyMods: hotkey.mods, hotkeyVk: hotkey.vk, hotkeyHold: checked('hotkey-hold'), autostart: checked('autostart'), tray: checked('tray'),
        diarizeEnabled: checked('diarize'), micDevice: val('mic-device'), captureSource: val('capture-source'), hfToken: val('hf-token'),
        caption: {
          opacity: Number(val('cap-opacity')) || 75, height: Number(val('cap-height')) || 120, font: Number(val('cap-font')) || 32,
          color: val('cap-color') || '#ffffff', idle: val('cap-idle'), bottom: val('cap-bottom') === '1',
          hotkeyMods: num(cap.hotkeyMods, 0), hotkeyVk: num(cap.hotkeyVk, 0),
        },
      };
    }
    if (PAGE === 'brain') {
      const pc = obj(D.pc);
      const local = obj(D.local);
      return {
        brainMode: mode,
        cloud: { service: cloudSvc, base: ADV ? val('cloud-base') : '', key: val('cloud-key'), model: other ? val('cloud-model').trim() : cloudModel },
        local: { model: val('local-model'), backend: ADV ? val('local-backend') : str(local.backend) },
        server: { base: val('server-base'), key: val('server-key'), model: val('server-model') },
        pc: ADV ? { base: val('pc-base'), key: val('pc-key'), model: val('pc-model') } : { base: str(pc.base), key: str(pc.key), model: str(pc.model) },
      };
    }
    return {};
  }

  function save() {
    say('note', '');
    rpc('settingsSave', PAGE, collect()).then((r) => {
      if (typeof r === 'string' && r) say('note', r, true);
      else rpc('close');
    }, (e) => say('note', String(e), true));
  }

  function cancel() {
    if (look && w.__look) w.__look(look);
    rpc('close');
  }

  function rebuild() {
    // Values the user has typed survive the rebuild.
    const kept = {};
    for (const id of dirty) if ($(id)) kept[id] = $(id).type === 'checkbox' ? $(id).checked : $(id).value;
    const body = $('body');
    const content = { brain: brainPage, dictation: dictationPage, chips: chipsPage, prompts: promptsPage, view: viewPage }[PAGE];
    body.replaceChildren(...(content ? [].concat(content()).filter(Boolean) : []));
    for (const [id, v] of Object.entries(kept)) {
      const el = $(id);
      if (!el) continue;
      if (el.type === 'checkbox') el.checked = v;
      else el.value = v;
    }
    drawBrainTests();
    drawModelTests();
  }

  function load(data) {
    D = obj(data);
    if (PAGE === 'brain') {
      mode = str(D.brainMode) || 'off';
      if (mode === 'pc') ADV = true;
      const cloud = obj(D.cloud);
      cloudSvc = str(cloud.service);
      cloudModel = str(cloud.model) || str(service(cloudSvc).model);
      cloudKey = str(cloud.key) || str(service(cloudSvc).key);
      const lists = obj(cloud.lists);
      for (const id of Object.keys(lists)) if (!FRESH[id]) MODELS[id] = list(lists[id]);
    }
    if (PAGE === 'chips') chips = copyChips(D.chips);
    rebuild();
  }

  // ------------------------------------------------------------ events and start

  on('settingsRefresh', (data) => {
    const before = mode;
    load(data);
    if (PAGE === 'brain') { mode = before; rebuild(); }
  });
  on('progress', (p) => {
    const o = obj(p);
    const bar = $('progress');
    if (!bar) return;
    const total = num(o.total, 0);
    bar.hidden = !str(o.label);
    $('progress-label').textContent = str(o.label) + (total ? ' · ' + fmtMB(o.done) + ' из ' + fmtMB(total) + ' МБ' : '');
    $('progress-fill').style.width = (total ? Math.min(100, Math.round((num(o.done, 0) * 100) / total)) : 0) + '%';
  });
  on('brainTest', (r) => {
    const o = obj(r);
    const row = (results.brains || []).find((b) => b.id === str(o.id));
    if (!row) return;
    row.text = o.ok ? str(o.answer) + ' · ' + secs(o.ms) : str(o.err);
    row.err = !o.ok;
    drawBrainTests();
  });
  on('brainTestDone', () => { if ($('test-brains')) $('test-brains').disabled = false; });
  on('modelTestSvc', (r) => {
    const o = obj(r);
    const s = (results.models || []).find((m) => m.svc === str(o.svc));
    if (!s) return;
    if (o.err) s.err = str(o.err);
    s.total = num(o.total, 0);
    drawModelTests();
  });
  on('modelTest', (r) => {
    const o = obj(r);
    const s = (results.models || []).find((m) => m.svc === str(o.svc));
    if (!s) return;
    s.rows.push({ svc: s.svc, model: str(o.model), name: str(o.name) || str(o.model), free: !!o.free, recommended: !!o.recommended, ms: num(o.ms, 0), ok: !!o.ok, answer: str(o.answer), err: str(o.err) });
    drawModelTests();
  });
  on('modelTestDone', () => { if ($('test-models')) $('test-models').disabled = false; });

  function start() {
    d.title = TITLES[PAGE] || 'Настройки';
    $('cancel').addEventListener('click', cancel);
    $('save').addEventListener('click', save);
    d.addEventListener('keydown', onKey);
    $('body').addEventListener('input', (e) => { if (e.target.id) dirty.add(e.target.id); });
    $('body').addEventListener('change', (e) => {
      if (e.target.id === 'cloud-service') return pickService(e.target.value);
      if (e.target.id) dirty.add(e.target.id);
    });
    if (PAGE === 'prompts') {
      const left = $('left');
      left.hidden = false;
      left.textContent = 'Вернуть образец';
      left.addEventListener('click', () => {
        $('prompt-dictation').value = str(D.defaultDictation);
        $('prompt-selection').value = str(D.defaultSelection);
        $('prompt-chat').value = str(D.defaultChat);
      });
    }
    const root = d.documentElement;
    look = { theme: root.getAttribute('data-theme') || '', contrast: root.getAttribute('data-contrast') === 'high' };
    rpc('prefs').then((prefs) => {
      if (prefs && typeof prefs === 'object') Object.assign(PREFS, prefs);
      ADV = pref('adv', '') === '1';
      return rpc('settingsGet', PAGE);
    }).then(load, (e) => say('note', String(e), true));
  }

  start();
})();
