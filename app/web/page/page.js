// The page's thread: it draws the window, shows the boxes, keeps the settings
// file in the browser's storage and talks to the ports. The program runs on a
// thread of its own (vantorel.js); what the user does is handed to it, and
// what it asks for comes back through Module's functions below.
'use strict';

// The program's script finds its settings here when it loads.
var Module = {};

const SETTINGS_FOLDER = '/vantorel';
const SETTINGS_FILE = SETTINGS_FOLDER + '/Selvarin.ini';
const STORAGE_KEY = 'vantorel:' + SETTINGS_FILE;
const PORTS_SECTION = 'WebSerial';  // the adapters chosen, per entry of the list
const DEMO_PORT = 1;                // the entry the demo's gyro answers on
const BARS = ['LIMIT_BAR', 'GAIN1_BAR', 'GAIN2_BAR', 'GAIN3_BAR'];
const LISTS = ['REVERSE_MENU', 'FILTER_MENU'];
const BUTTONS = ['PROGRAM_BTN', 'READ_BTN', 'RESET_BTN', 'EXIT_BTN'];
// Why a port cannot be used (platform/web/web_comm_driver.h).
const PROBLEM = { none: 0, noAdapterChosen: 1, held: 2, heldOrDenied: 3, lost: 4, noWebSerial: 5 };
// ClearCommError's flags for Web Serial's line errors.
const LINE_ERRORS = { BufferOverrunError: 0x0002, ParityError: 0x0004, FramingError: 0x0008 };

const demo = new URLSearchParams(location.search).has('demo');
const hasSerial = 'serial' in navigator;
const $ = (id) => document.getElementById(id);

// ---- The settings file in the browser's storage ----------------------------

function bytesToStored(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return text;
}

function storedToBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

function storedSettings() {
  try {
    const text = localStorage.getItem(STORAGE_KEY);
    return text === null ? null : storedToBytes(text);
  } catch (e) {
    return null;
  }
}

// The whole file, as the program just replaced it (or the page changed it).
function storeSettings(bytes) {
  try {
    localStorage.setItem(STORAGE_KEY, bytesToStored(bytes));
    return true;
  } catch (e) {
    console.error('設定ファイルを保存できませんでした', e);
    return false;
  }
}

function currentSettings() {
  try {
    return Module.FS.readFile(SETTINGS_FILE);
  } catch (e) {
    return storedSettings();
  }
}

// The value of a key in a section of an INI text; null when absent.
function iniLines(text) {
  return text.split(/\r?\n/);
}

function readIniSection(text, section) {
  const values = {};
  let inside = false;
  for (const line of iniLines(text)) {
    const header = /^\s*\[(.*)\]\s*$/.exec(line);
    if (header) { inside = header[1].trim().toLowerCase() === section.toLowerCase(); continue; }
    const pair = /^([^=;]+)=(.*)$/.exec(line);
    if (inside && pair) values[pair[1].trim().toUpperCase()] = pair[2].trim();
  }
  return values;
}

// Sets KEY=value in the section, keeping every other line and the file's line
// ending as they are.
function writeIniValue(text, section, key, value) {
  const ending = text.includes('\r\n') ? '\r\n' : '\n';
  const lines = text.length ? text.split(/\r?\n/) : [];
  const trailing = lines.length && lines[lines.length - 1] === '';
  if (trailing) lines.pop();
  let start = -1, end = lines.length;
  for (let i = 0; i < lines.length; ++i) {
    const header = /^\s*\[(.*)\]\s*$/.exec(lines[i]);
    if (!header) continue;
    if (start >= 0) { end = i; break; }
    if (header[1].trim().toLowerCase() === section.toLowerCase()) start = i;
  }
  const entry = key + '=' + value;
  if (start < 0) {
    lines.push('[' + section + ']', entry);
  } else {
    let done = false;
    for (let i = start + 1; i < end; ++i) {
      const pair = /^([^=;]+)=/.exec(lines[i]);
      if (pair && pair[1].trim().toUpperCase() === key.toUpperCase()) { lines[i] = entry; done = true; break; }
    }
    if (!done) {
      let at = end;
      while (at > start + 1 && lines[at - 1].trim() === '') --at;
      lines.splice(at, 0, entry);
    }
  }
  return lines.join(ending) + ending;
}

function rememberAdapter(number, description) {
  const bytes = currentSettings();
  const text = bytes ? new TextDecoder('utf-8').decode(bytes) : '';
  const changed = new TextEncoder().encode(writeIniValue(text, PORTS_SECTION, 'COM' + number, description));
  try { Module.FS.writeFile(SETTINGS_FILE, changed); } catch (e) { /* the program not started yet */ }
  storeSettings(changed);
}

// ---- Ports --------------------------------------------------------------------

const ports = {};     // entry number -> SerialPort
let openPort = null;  // the port of the open line
let openOptions = '';  // what it was opened with
let reading = null;   // its read loop, ended on close
let reader = null;
let signals = { dataTerminalReady: false, requestToSend: false };
let chain = Promise.resolve();  // one port operation at a time, in order

function enqueue(operation) {
  chain = chain.then(operation).catch((e) => console.error(e));
}

// "0403:6001:1": the adapter's USB ids, and which of the identical ones it is
// in the order they were chosen (the browser shows nothing else).
function describe(port, known) {
  const info = port.getInfo();
  const hex = (n) => (n === undefined ? '----' : n.toString(16).padStart(4, '0'));
  const ids = hex(info.usbVendorId) + ':' + hex(info.usbProductId);
  let ordinal = 1;
  for (const other of known) {
    if (other === port) break;
    const o = other.getInfo();
    if (hex(o.usbVendorId) + ':' + hex(o.usbProductId) === ids) ++ordinal;
  }
  return ids + ':' + ordinal;
}

function bind(number, port) {
  ports[number] = port;
  Module._vantorel_port_bound(number, 1);
}

// The entries without a port now whose adapter, as the settings file
// remembers it, is among the granted ports (or is `only`): [number, port] pairs.
async function rememberedPorts(settings, only = null) {
  if (!settings) return [];
  const chosen = readIniSection(new TextDecoder('utf-8').decode(settings), PORTS_SECTION);
  const granted = await navigator.serial.getPorts();
  const found = [];
  for (const [key, description] of Object.entries(chosen)) {
    const number = Number(/^COM(\d+)$/.exec(key)?.[1]);
    if (!number || ports[number] || (demo && number === DEMO_PORT)) continue;
    const port = (only ? [only] : granted).find((p) => describe(p, granted) === description);
    if (port) found.push([number, port]);
  }
  return found;
}

// The adapters chosen on earlier visits, found again without asking, before
// the program starts: its first step opens the entry it was left on.
async function findRememberedPorts() {
  if (!hasSerial) return;
  for (const [number, port] of await rememberedPorts(storedSettings())) {
    ports[number] = port;
  }
}

// Tells the program which entries have a port, once it can be told and before
// its main starts.
function bindFoundPorts() {
  for (const number of Object.keys(ports)) Module._vantorel_port_bound(Number(number), 1);
}

// The choice of an entry without a port: the browser's chooser, in the
// user's own gesture (the change of the list).
function choosePortFor(number) {
  if (!hasSerial) {
    Module._vantorel_port_problem(number, PROBLEM.noWebSerial);
    return Promise.resolve();
  }
  let request;
  try {
    request = navigator.serial.requestPort();
  } catch (e) {
    request = Promise.reject(e);
  }
  return request.then(async (port) => {
    bind(number, port);
    const granted = await navigator.serial.getPorts();
    rememberAdapter(number, describe(port, granted));
  }, () => Module._vantorel_port_problem(number, PROBLEM.noAdapterChosen));
}

function deliver(bytes) {
  const at = Module._malloc(bytes.length);
  Module.HEAPU8.set(bytes, at);
  Module._vantorel_port_arrived(at, bytes.length);
  Module._free(at);
}

// Reads until the port closes; a line error ends one reader, and the next
// one goes on with what follows.
async function readLoop(port) {
  while (port.readable) {
    reader = port.readable.getReader();
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        if (value && value.length) deliver(value);
      }
    } catch (e) {
      if (e.name === 'BreakError') {
        Module._vantorel_port_break();
      } else if (e.name in LINE_ERRORS) {
        Module._vantorel_port_line_errors(LINE_ERRORS[e.name]);
      } else {
        if (openPort === port) Module._vantorel_port_lost();
        return;
      }
    } finally {
      reader.releaseLock();
      reader = null;
    }
  }
}

async function closeOpenPort() {
  const port = openPort;
  if (!port) return;
  openPort = null;
  if (reader) { try { await reader.cancel(); } catch (e) { /* already gone */ } }
  if (reading) { await reading; reading = null; }
  try { await port.close(); } catch (e) { /* pulled out */ }
}

Module.portOpen = (number, baudRate, dataBits, parity, stopBits) => enqueue(async () => {
  const port = ports[number];
  const options = { baudRate, dataBits, stopBits, parity, flowControl: 'none', bufferSize: 4096 };
  // The line is configured more than once while it opens; the port is opened
  // again only for other settings, as each open and close moves its lines.
  if (openPort && openPort === port && openOptions === JSON.stringify(options)) {
    Module._vantorel_port_opened(1, PROBLEM.none);
    return;
  }
  await closeOpenPort();
  if (!port) { Module._vantorel_port_opened(0, PROBLEM.noAdapterChosen); return; }
  try {
    await port.open(options);
  } catch (e) {
    const linux = /Linux|CrOS/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent);
    Module._vantorel_port_opened(0, linux ? PROBLEM.heldOrDenied : PROBLEM.held);
    return;
  }
  openPort = port;
  openOptions = JSON.stringify(options);
  try { await port.setSignals(signals); } catch (e) { /* the adapter has no such lines */ }
  reading = readLoop(port);
  Module._vantorel_port_opened(1, PROBLEM.none);
});

Module.portSignals = (dtr, rts) => {
  signals = { dataTerminalReady: dtr, requestToSend: rts };
  enqueue(async () => {
    if (openPort) { try { await openPort.setSignals(signals); } catch (e) { /* no such lines */ } }
  });
};

Module.portWrite = (at, length) => {
  const bytes = Module.HEAPU8.slice(at, at + length);
  Module._free(at);
  enqueue(async () => {
    if (openPort && openPort.writable) {
      const writer = openPort.writable.getWriter();
      try { await writer.write(bytes); } catch (e) { Module._vantorel_port_lost(); } finally { writer.releaseLock(); }
    }
    Module._vantorel_port_written();
  });
};

Module.portClose = () => enqueue(closeOpenPort);

if (hasSerial) {
  // An adapter plugged in again takes back the entry it was chosen for, as a
  // USB adapter on the desktop keeps its COM number: choosing the entry opens
  // it without the chooser.
  navigator.serial.addEventListener('connect', async (event) => {
    for (const [number, port] of await rememberedPorts(currentSettings(), event.target)) {
      bind(number, port);
    }
  });
  navigator.serial.addEventListener('disconnect', (event) => {
    for (const [number, port] of Object.entries(ports)) {
      if (port === event.target) {
        delete ports[number];
        Module._vantorel_port_bound(Number(number), 0);
        Module._vantorel_port_problem(Number(number), PROBLEM.lost);
      }
    }
    if (event.target === openPort) Module._vantorel_port_lost();
  });
}

// ---- The window ---------------------------------------------------------------------

function barOf(element) {
  return {
    min: Number(element.getAttribute('aria-valuemin')),
    max: Number(element.getAttribute('aria-valuemax')),
    page: Number(element.dataset.pageStep) || 1,
    step: Number(element.dataset.singleStep) || 1,
    value: Number(element.getAttribute('aria-valuenow')),
  };
}

function drawBar(element, value) {
  const bar = barOf(element);
  const v = Math.min(bar.max, Math.max(bar.min, value));
  element.setAttribute('aria-valuenow', String(v));
  element.setAttribute('aria-valuetext', String(v));
  const track = element.querySelector('.track');
  const thumb = element.querySelector('.thumb');
  const room = track.clientWidth - thumb.offsetWidth;
  thumb.style.left = (bar.max > bar.min ? Math.round(room * (v - bar.min) / (bar.max - bar.min)) : 0) + 'px';
  const readout = $('ST_' + element.dataset.tag);
  if (readout) readout.textContent = String(v);
  return v;
}

// A bar moved by the user: drawn at once, and told to the program.
function moveBar(element, value) {
  const before = barOf(element).value;
  const after = drawBar(element, value);
  if (after !== before) Module._vantorel_page_value(2 + BARS.indexOf(element.id), after);
}

function wireBar(element) {
  element.addEventListener('keydown', (event) => {
    const bar = barOf(element);
    const moves = {
      ArrowLeft: bar.value - bar.step, ArrowUp: bar.value - bar.step,
      ArrowRight: bar.value + bar.step, ArrowDown: bar.value + bar.step,
      PageUp: bar.value - bar.page, PageDown: bar.value + bar.page,
      Home: bar.min, End: bar.max,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    moveBar(element, moves[event.key]);
  });
  const [left, track, right] = element.children;
  const thumb = track.firstElementChild;
  let repeat = null;
  const hold = (move) => (event) => {
    event.preventDefault();
    element.focus();
    move(event);
    repeat = setTimeout(function again() { move(event); repeat = setTimeout(again, 50); }, 400);
  };
  const release = () => { clearTimeout(repeat); repeat = null; };
  left.addEventListener('pointerdown', hold(() => moveBar(element, barOf(element).value - barOf(element).step)));
  right.addEventListener('pointerdown', hold(() => moveBar(element, barOf(element).value + barOf(element).step)));
  track.addEventListener('pointerdown', (event) => {
    if (event.target === thumb) return;
    hold((e) => {
      const bar = barOf(element);
      const towards = e.clientX < thumb.getBoundingClientRect().left ? -bar.page : bar.page;
      moveBar(element, bar.value + towards);
    })(event);
  });
  for (const name of ['pointerup', 'pointerleave', 'pointercancel']) {
    left.addEventListener(name, release); right.addEventListener(name, release); track.addEventListener(name, release);
  }
  thumb.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    element.focus();
    thumb.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const start = barOf(element).value;
    const perStep = (track.clientWidth - thumb.offsetWidth) / Math.max(1, barOf(element).max - barOf(element).min);
    const follow = (e) => moveBar(element, start + Math.round((e.clientX - startX) / (perStep || 1)));
    thumb.addEventListener('pointermove', follow);
    thumb.addEventListener('pointerup', () => thumb.removeEventListener('pointermove', follow), { once: true });
  });
}

function wireWindow() {
  for (const id of BARS) wireBar($(id));
  LISTS.forEach((id, field) => $(id).addEventListener('change', () => Module._vantorel_page_value(field, $(id).selectedIndex)));
  BUTTONS.forEach((id, index) => {
    // A click leaves the focus where it was, as on the desktop's flat buttons:
    // the window looks as before under the mouse.
    $(id).addEventListener('mousedown', (event) => event.preventDefault());
    $(id).addEventListener('click', () => Module._vantorel_page_button(index));
  });
  const list = $('CommPort');
  list.addEventListener('change', () => {
    const number = list.selectedIndex;
    const needsChoice = number >= 1 && !ports[number] && !(demo && number === DEMO_PORT);
    const chosen = needsChoice ? choosePortFor(number) : Promise.resolve();
    chosen.then(() => Module._vantorel_page_port_closed_up(list.selectedIndex));
  });
}

Module.view = {
  setCaption(title) { document.title = title; $('caption-text').textContent = title; },
  fillPortList(entries) {
    const list = $('CommPort');
    list.replaceChildren(...entries.map((entry, i) => new Option(entry, String(i))));
    list.selectedIndex = -1;
  },
  setPortIndex(index) { $('CommPort').selectedIndex = index; },
  setValue(field, value) {
    if (field < LISTS.length) $(LISTS[field]).selectedIndex = value;
    else drawBar($(BARS[field - LISTS.length]), value);
  },
  setBusy(busy) { if (busy) document.body.dataset.busy = '1'; else delete document.body.dataset.busy; },
  focusPortList() { $('CommPort').focus(); },
  ready() { document.body.dataset.state = 'ready'; },
  ended() {
    $('window').hidden = true;
    $('file-buttons').hidden = true;
    $('ended').hidden = false;
    delete document.body.dataset.busy;
    document.body.dataset.state = 'ended';
    $('restart').focus();
  },
};

// ---- Message boxes ------------------------------------------------------------------

Module.showMessageBox = (text, caption, picture, buttons, escape) => {
  const dialog = $('msgbox');
  const before = document.activeElement;
  $('msgbox-caption').textContent = caption;
  $('msgbox-text').textContent = text;
  $('msgbox-picture').dataset.picture = picture;
  const keys = {};
  const answer = (id) => {
    dialog.removeEventListener('keydown', onKey);
    dialog.removeEventListener('cancel', onCancel);
    dialog.close();
    if (before && before.focus) before.focus();
    Module._vantorel_box_answered(id);
  };
  const row = $('msgbox-buttons');
  row.replaceChildren(...buttons.split('|').map((entry) => {
    const [id, label, key] = entry.split(':');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    if (key) { keys[key] = Number(id); button.setAttribute('aria-keyshortcuts', key.toUpperCase()); }
    button.addEventListener('click', () => answer(Number(id)));
    return button;
  }));
  function onKey(event) {
    const key = event.key.toLowerCase();
    if (key in keys && !event.ctrlKey && !event.metaKey) { event.preventDefault(); answer(keys[key]); }
  }
  function onCancel(event) {
    event.preventDefault();  // Escape answers only where the box has such a button
    if (escape) answer(escape);
  }
  dialog.addEventListener('keydown', onKey);
  dialog.addEventListener('cancel', onCancel);
  dialog.showModal();
  row.firstElementChild.focus();
};

// ---- Export and import of the settings file ---------------------------------------

function wireFileButtons() {
  $('export-ini').addEventListener('click', () => {
    const bytes = currentSettings() || new Uint8Array();
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = 'Selvarin.ini';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  });
  $('import-ini').addEventListener('click', () => $('import-file').click());
  $('import-file').addEventListener('change', async () => {
    const file = $('import-file').files[0];
    if (!file) return;
    $('file-message').hidden = true;
    let bytes = null;
    try { bytes = new Uint8Array(await file.arrayBuffer()); } catch (e) { /* told below */ }
    if (!bytes || !storeSettings(bytes)) {
      // What the browser keeps is as it was: the tool goes on with it.
      $('file-message').textContent = '「' + file.name + '」を読み込めませんでした（' +
        (bytes ? 'ブラウザーに保存できません。ファイルが大きすぎるか、このページに保存が許されていません'
               : 'ファイルを読めません') + '）。今の設定はそのままです。';
      $('file-message').hidden = false;
      $('import-file').value = '';
      return;
    }
    // The window reads the file when it starts: the tool starts again with it.
    location.reload();
  });
}

// ---- Start ------------------------------------------------------------------------

Module.demo = demo;
Module.storeFile = (path) => {
  try { return storeSettings(Module.FS.readFile(path)); } catch (e) { return false; }
};
Module.preRun = [() => {
  Module.FS.mkdir(SETTINGS_FOLDER);
  const bytes = storedSettings();
  if (bytes) Module.FS.writeFile(SETTINGS_FILE, bytes);
}];
Module.print = (text) => console.log(text);
Module.printErr = (text) => console.error(text);

// The page needs cross-origin isolation for the program's threads; a plain
// static host gets it from the service worker, which takes over on a reload.
async function isolate() {
  if (window.crossOriginIsolated) return true;
  if (!('serviceWorker' in navigator) || location.protocol === 'file:') return false;
  const registration = await navigator.serviceWorker.register('sw.js');
  if (navigator.serviceWorker.controller && sessionStorage.getItem('vantorel-reloaded')) return false;
  await navigator.serviceWorker.ready;
  sessionStorage.setItem('vantorel-reloaded', '1');
  location.reload();
  return new Promise(() => {});
}

async function start() {
  if (!hasSerial && !demo) { $('no-serial').hidden = false; return; }
  if (!(await isolate())) { $('no-threads').hidden = false; return; }
  sessionStorage.removeItem('vantorel-reloaded');
  if ('serviceWorker' in navigator && !navigator.serviceWorker.controller) navigator.serviceWorker.register('sw.js');
  if (navigator.storage && navigator.storage.persist) navigator.storage.persist();
  $('window').hidden = false;
  $('file-buttons').hidden = false;
  wireWindow();
  wireFileButtons();
  $('restart').addEventListener('click', () => location.reload());
  try { await findRememberedPorts(); } catch (e) { console.error(e); }
  Module.onRuntimeInitialized = bindFoundPorts;
  const script = document.createElement('script');
  script.src = 'vantorel.js';
  document.body.appendChild(script);
}

start();
