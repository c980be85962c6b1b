// The design page's own code: its controls, the runs of the module
// (design_module.js, before this script in the same module script) and
// their drawing into the scope of scope.js.
//
// Every control sets the module's settings at once (the loop's poles, which
// need no run, follow each input); the run and the scope's redraw wait for
// the next frame, so that the events of a drag coalesce into one run a frame
// and never queue. The page's command line is simhost's for the same
// settings, and the CSV it exports is the module's, which is simhost's file
// byte for byte.
'use strict';

const shortest = SimhostScope.shortest;
const gText = SimhostScope.gText;


// How each control is laid out beyond what the module says of it: its group
// and its slider (log for gains, frequencies and component values, over
// min .. max; none for the grid's fine settings, typed only).
const controlLayout = {
  'start-time': {group: 'run'},
  'stop-time': {group: 'run', slider: {min: 0.02, max: 1}},
  'step-size': {group: 'run'},
  'output-interval': {group: 'run'},
  vdc: {group: 'circuit', slider: {min: 0, max: 800}},
  inductance: {group: 'circuit', slider: {min: 1e-4, max: 1e-2, log: true}},
  capacitance: {group: 'circuit', slider: {min: 2e-6, max: 2e-4, log: true}},
  resistance: {group: 'circuit', slider: {min: 1, max: 1000, log: true}},
  amplitude: {group: 'circuit', slider: {min: 0, max: 622}},
  frequency: {group: 'circuit', slider: {min: 5, max: 500, log: true}},
  Vbase: {group: 'controller', slider: {min: 31.1, max: 3110, log: true}},
  Ibase: {group: 'controller', slider: {min: 2, max: 200, log: true}},
  KiT: {group: 'controller', slider: {min: 0.01, max: 1, log: true}},
  Kp: {group: 'controller', slider: {min: 0.08, max: 8, log: true}},
  fc: {group: 'controller', slider: {min: 1000, max: 100000, log: true}},
  Tiempo: {group: 'controller', slider: {min: 0, max: 20}},
};
const groups = [
  ['controller', 'Controller parameters'],
  ['circuit', 'Circuit'],
  ['run', 'Time grid'],
];
// A slider's positions: fine enough to drag, few enough to step with keys.
const sliderPositions = 1000;
// The release's FMU, named on the command line where the page was written
// without one.
const releaseFmu = 'invctl_fmi3.fmu';

// A number as the page's fields and simhost's flags take it: a decimal, inf,
// -inf or nan; null for any other text.
function parseNumber(text) {
  const t = text.trim().toLowerCase();
  if (t === 'inf' || t === '+inf' || t === 'infinity') return Infinity;
  if (t === '-inf' || t === '-infinity') return -Infinity;
  if (t === 'nan') return NaN;
  return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/.test(t) ? Number(t) : null;
}
// START's numbers: JSON numbers, or "inf", "-inf", "nan" for the others.
const startNumber = v => (typeof v === 'string' ? parseNumber(v) : v);

// A word for a POSIX shell: as it stands when it holds nothing the shell
// reads, else in single quotes.
function shellWord(word) {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return "'" + word.replace(/'/g, "'\\''") + "'";
}

function bytesOf(base64) {
  const text = atob(base64.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function element(tag, attributes = {}, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'className') e.className = v;
    else e.setAttribute(k, v);
  }
  if (text != null) e.textContent = text;
  return e;
}

const start = JSON.parse(document.getElementById('simhost-design').textContent);
const design = await instantiateDesignModule(
  bytesOf(document.getElementById('simhost-design-module').textContent));

// simhost's defaults, against which the command line names what differs.
design.reset();
const quantities = design.quantities();
const defaults = new Map(quantities.map(q => [q.name, design.get(q.name)]));
const parameters = design.parameters();

// --- The controls -----------------------------------------------------------

const root = document.getElementById('design');
const page = {
  ready: false,
  runs: 0,          // runs made, for the test: a broken rule makes none
  latencies: [],    // ms from an input to its run drawn, for the benchmark
  runMs: [],        // ms the module's runs took
  firstDrawMs: null,  // ms from the navigation to the first run drawn
  scopeData: null,  // what the scope drew of the last run
  module: design,
};
window.simhostDesign = page;

const version = element('p', {id: 'version'}, 'written by simhost ' + start.version);
document.querySelector('header').appendChild(version);

const layout = element('div', {className: 'design-layout'});
const controlsBox = element('form', {id: 'controls', 'aria-label': 'Settings of the run'});
controlsBox.addEventListener('submit', e => e.preventDefault());
const results = element('div', {id: 'results'});
// The loop's poles and the command line, beside the scope.
const side = element('aside', {id: 'side'});
layout.append(controlsBox, results, side);
root.appendChild(layout);

// A numeric control: a text field (it takes inf and nan as simhost does)
// and, for most, a slider. check(value) returns the words of a broken rule,
// or null.
function numberControl(parent, {name, label: shown = name, unit, help, value, check, slider, kind}) {
  const box = element('div', {className: 'control', 'data-name': name, 'data-kind': kind});
  const id = 'control-' + name;
  const label = element('label', {for: id});
  label.append(element('b', {}, shown), unit ? ' ' + (unit === '1' ? '(per unit)' : unit) : '');
  const field = element('input', {id, type: 'text', inputmode: 'decimal', spellcheck: 'false',
    autocomplete: 'off', 'aria-describedby': id + '-help ' + id + '-rule'});
  const rule = element('span', {className: 'rule', id: id + '-rule', role: 'alert'});
  const words = element('small', {className: 'help', id: id + '-help'}, help);
  box.append(label, field);
  let range = null;
  if (slider) {
    range = element('input', {type: 'range', min: 0, max: sliderPositions, step: 1,
      'aria-label': name + ' (slider)'});
    box.appendChild(range);
  }
  box.append(rule, words);
  parent.appendChild(box);
  const control = {name, kind, value, valid: true, field, range, box};
  const toSlider = v => {
    const {min, max, log} = slider;
    const q = log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min);
    const clamped = Number.isNaN(q) ? 0 : Math.min(1, Math.max(0, q));  // inf at the end
    return Math.round(clamped * sliderPositions);
  };
  const fromSlider = p => {
    const {min, max, log} = slider, q = p / sliderPositions;
    // Four digits: the command line's number reads as the user set it.
    return Number((log ? min * Math.pow(max / min, q) : min + (max - min) * q).toPrecision(4));
  };
  control.show = () => {
    field.value = shortest(control.value);
    if (range) range.value = toSlider(control.value);
  };
  const judge = text => {
    const v = parseNumber(text);
    const broken = v === null ? 'not a number' : check ? check(v) : null;
    control.valid = !broken;
    rule.textContent = broken ? shown + ': ' + broken + (v === null ? '' : ', not ' + text.trim()) : '';
    box.classList.toggle('broken', !!broken);
    if (!broken) control.value = v;
    return !broken;
  };
  field.addEventListener('input', () => {
    if (judge(field.value) && range) range.value = toSlider(control.value);
    changed();
  });
  if (range) {
    range.addEventListener('input', () => {
      control.value = fromSlider(Number(range.value));
      field.value = shortest(control.value);
      judge(field.value);
      changed();
    });
  }
  control.set = v => { control.value = v; control.show(); judge(field.value); };
  control.show();
  return control;
}

const groupBoxes = {};
for (const [key, title] of groups) {
  const set = element('fieldset', {className: 'group', id: 'group-' + key});
  set.appendChild(element('legend', {}, title));
  controlsBox.appendChild(set);
  groupBoxes[key] = set;
}

const controls = [];
for (const p of parameters) {
  const where = controlLayout[p.name] || {group: 'controller'};
  const value = start.parameters && p.name in start.parameters ? startNumber(start.parameters[p.name])
                                                                : p.builtIn;
  const positive = p.rule === 'positive';
  controls.push(numberControl(groupBoxes[where.group], {
    name: p.name, unit: p.unit, kind: 'parameter', value, slider: where.slider,
    help: p.description + (p.inLoop ? '' : ' (shapes the start, not the loop)'),
    check: v => (Number.isFinite(v) && (positive ? v > 0 : v >= 0) ? null : 'must be ' + p.ruleWords),
  }));
}
for (const q of quantities) {
  const where = controlLayout[q.name] || {group: 'circuit'};
  const value = q.name in start.settings ? startNumber(start.settings[q.name]) : defaults.get(q.name);
  controls.push(numberControl(groupBoxes[where.group], {
    name: q.name, unit: q.unit, kind: 'quantity', value, slider: where.slider, help: q.help,
  }));
}
const control = name => controls.find(c => c.name === name);

// The bridge model.
const modelBox = element('div', {className: 'control', 'data-name': 'model'});
const modelSelect = element('select', {id: 'control-model'});
for (const [value, words] of [['switched', 'switched: the bridge switches at the carrier'],
  ['average', 'average: the bridge\'s mean over each carrier period']]) {
  modelSelect.appendChild(element('option', {value}, words));
}
modelSelect.value = start.settings.model === 'average' ? 'average' : 'switched';
const modelLabel = element('label', {for: 'control-model'});
modelLabel.appendChild(element('b', {}, 'model'));
modelLabel.append(' bridge');
modelBox.append(modelLabel, modelSelect);
groupBoxes.circuit.appendChild(modelBox);
modelSelect.addEventListener('change', () => changed());

// The load and bus steps: rows of a time and a value, added and removed.
// Each is named as simhost's subtitle and marks name it ("load 24 ohm at
// 0.1 s", "R 24 ohm").
const stepKinds = [
  {flag: 'load-step', title: 'Load steps', value: 'ohms', unit: 'ohm', example: [0.1, 24],
    add: (t, v) => design.addLoadStep(t, v), words: 'load', symbol: 'R'},
  {flag: 'vdc-step', title: 'Bus steps', value: 'volts', unit: 'V', example: [0.15, 380],
    add: (t, v) => design.addVdcStep(t, v), words: 'bus', symbol: 'Vdc'},
];
for (const kind of stepKinds) {
  const set = element('fieldset', {className: 'group steps', id: 'group-' + kind.flag});
  set.appendChild(element('legend', {}, kind.title));
  const list = element('div', {className: 'step-rows'});
  const add = element('button', {type: 'button', className: 'add'}, 'Add a ' + kind.words + ' step');
  set.append(list, add);
  controlsBox.appendChild(set);
  kind.rows = [];
  kind.made = 0;  // rows made so far, which name each row's fields
  const addRow = (t, v) => {
    const row = element('div', {className: 'step-row'});
    const serial = ++kind.made;
    const time = numberControl(row, {name: kind.flag + '-' + serial + '-time', label: 'time',
      unit: 's', kind: 'step', value: t, help: ''});
    const value = numberControl(row, {name: kind.flag + '-' + serial + '-' + kind.value,
      label: kind.value, unit: kind.unit, kind: 'step', value: v, help: ''});
    const remove = element('button', {type: 'button', className: 'remove',
      'aria-label': 'Remove this ' + kind.words + ' step'}, 'Remove');
    row.appendChild(remove);
    list.appendChild(row);
    const entry = {row, time, value};
    kind.rows.push(entry);
    remove.addEventListener('click', () => {
      kind.rows.splice(kind.rows.indexOf(entry), 1);
      row.remove();
      changed();
    });
    return entry;
  };
  add.addEventListener('click', () => {
    const entry = addRow(...kind.example);
    entry.value.field.focus();
    changed();
  });
  for (const [t, v] of start.settings[kind.flag] || []) addRow(startNumber(t), startNumber(v));
}
const stepControls = () => stepKinds.flatMap(k => k.rows.flatMap(r => [r.time, r.value]));

// --- The results --------------------------------------------------------------

const summary = element('pre', {id: 'summary'});
const notRun = element('p', {id: 'not-run', role: 'alert', hidden: ''});
const commandBox = element('section', {id: 'command'});
commandBox.appendChild(element('h2', {}, 'The command line of this run'));
const command = element('pre', {id: 'command-line', tabindex: '0'});
const commandNote = element('p', {id: 'command-note'});
const buttons = element('div', {className: 'buttons'});
const copyButton = element('button', {type: 'button', id: 'copy'}, 'Copy');
const csvButton = element('button', {type: 'button', id: 'export-csv'}, 'CSV');
csvButton.title = 'The run\'s CSV file, as the command line writes it';
const copied = element('span', {id: 'copied', 'aria-live': 'polite'});
buttons.append(copyButton, csvButton, copied);
commandBox.append(command, commandNote, buttons);

const polesBox = element('section', {id: 'poles'});
polesBox.appendChild(element('h2', {}, 'The sampled loop\'s poles'));
const polesRow = element('div', {className: 'poles-row'});
const canvas = element('canvas', {id: 'z-plane', role: 'img',
  'aria-label': 'The z-plane: the unit circle and the loop\'s poles'});
const polesText = element('pre', {id: 'poles-text'});
polesRow.append(canvas, polesText);
polesBox.appendChild(polesRow);

side.append(polesBox, commandBox);
const scopeBox = element('section', {id: 'scope'});
const scopeHead = element('div', {className: 'scope-head'});
scopeHead.appendChild(element('h2', {}, 'The run'));
const toolbar = element('span');
scopeHead.appendChild(toolbar);
const panels = element('div', {id: 'panels'});
scopeBox.append(scopeHead, panels);
results.append(summary, notRun, scopeBox);

// --- The module's settings from the controls ------------------------------------

const broken = () => [...controls, ...stepControls()].filter(c => !c.valid);

// Puts every control's value into the module (simhost's defaults first, so
// that nothing of an earlier setting stays).
function apply() {
  design.reset();
  for (const c of controls) {
    if (c.kind === 'quantity') design.set(c.name, c.value);
    else design.setParameter(c.name, c.value);
  }
  design.setAverageBridge(modelSelect.value === 'average');
  design.clearSteps();
  for (const kind of stepKinds) for (const r of kind.rows) kind.add(r.time.value, r.value.value);
}

// simhost's command line for the controls' settings: only what differs from
// its defaults, the parameters through an FMU. A field whose text breaks its
// rule stands as typed, so that simhost refuses it as the page does.
function commandWords() {
  const words = ['simhost'];
  const text = c => (c.valid ? shortest(c.value) : c.field.value.trim());
  for (const q of quantities) {
    const c = control(q.name);
    if (text(c) !== shortest(defaults.get(q.name))) words.push('--' + q.name, text(c));
  }
  if (modelSelect.value === 'average') words.push('--model', 'average');
  for (const kind of stepKinds) {
    for (const r of kind.rows) words.push('--' + kind.flag, text(r.time) + ':' + text(r.value));
  }
  const moved = parameters.filter(p => text(control(p.name)) !== shortest(p.builtIn));
  if (moved.length) {
    words.push('--library', start.library || releaseFmu);
    for (const p of moved) words.push('--set', p.name + '=' + text(control(p.name)));
  }
  words.push('--output-file', start.outputFile);
  return {words, library: moved.length > 0};
}
function showCommand() {
  const {words, library} = commandWords();
  command.textContent = words.map(shellWord).join(' ');
  commandNote.textContent = library && !start.library
    ? releaseFmu + ' is the FMU of simhost\'s release: name it where it is. A controller ' +
      'parameter off its built-in value needs an FMU; the plain library has them built in.'
    : library ? 'A controller parameter off its built-in value needs the FMU (--library).' : '';
}
page.commandLine = () => command.textContent;
page.commandWords = () => commandWords().words;

// --- The poles --------------------------------------------------------------------

const poleText = p => gText(p.re, 6) + (p.im < 0 ? ' - ' : ' + ') + gText(Math.abs(p.im), 6) + 'j';
function drawPoles(loop) {
  const css = 220, px = window.devicePixelRatio || 1;
  canvas.width = css * px;
  canvas.height = css * px;
  canvas.style.width = canvas.style.height = css + 'px';
  const ctx = canvas.getContext('2d');
  ctx.scale(px, px);
  ctx.clearRect(0, 0, css, css);
  const radius = loop ? Math.min(10, Math.max(1.25, ...loop.poles.map(p => 1.1 * Math.hypot(p.re, p.im))))
                      : 1.25;
  const scale = (css / 2 - 8) / radius, x = re => css / 2 + re * scale, y = im => css / 2 - im * scale;
  ctx.strokeStyle = '#bbb';
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, css / 2); ctx.lineTo(css, css / 2);
  ctx.moveTo(css / 2, 0); ctx.lineTo(css / 2, css);
  ctx.stroke();
  ctx.strokeStyle = '#1f77b4';
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(x(0), y(0), scale, 0, 2 * Math.PI);
  ctx.stroke();
  ctx.fillStyle = '#555';
  ctx.font = '11px sans-serif';
  ctx.fillText('1', x(1) + 3, y(0) - 3);
  ctx.fillText('Re', css - 18, y(0) - 4);
  ctx.fillText('Im', x(0) + 4, 11);
  if (!loop) return;
  ctx.lineWidth = 2;
  for (const p of loop.poles) {
    const outside = Math.hypot(p.re, p.im) >= 1;
    ctx.strokeStyle = outside ? '#d62728' : '#222';
    const cx = x(p.re), cy = y(p.im), r = 4.5;
    ctx.beginPath();
    ctx.moveTo(cx - r, cy - r); ctx.lineTo(cx + r, cy + r);
    ctx.moveTo(cx - r, cy + r); ctx.lineTo(cx + r, cy - r);
    ctx.stroke();
  }
}
// The simulated point beside the prediction: the run's figures, when it has
// them.
let simulated = null;
function showPoles() {
  const loop = broken().length ? null : design.loop();
  page.loop = loop;
  drawPoles(loop);
  const lines = [];
  if (!loop) {
    lines.push(broken().length ? 'no loop: a value breaks its rule' : 'no sampled loop for these settings');
  } else {
    loop.poles.forEach((p, k) => lines.push('z' + (k + 1) + ' = ' + poleText(p).padEnd(28) +
      '|z| = ' + gText(Math.hypot(p.re, p.im), 6)));
    lines.push('spectral radius ' + gText(loop.spectralRadius, 6) +
      (loop.spectralRadius >= 1 ? ': a pole on or outside the unit circle, the loop is unstable' : ''));
    lines.push('sampled every ' + loop.intervalSteps + ' steps (' + gText(loop.interval, 6) + ' s)');
    lines.push(loop.prediction
      ? 'predicted: gain ' + gText(loop.prediction.ratio, 6) + ', phase lag ' +
        gText(loop.prediction.phaseLagDeg, 4) + ' deg'
      : 'predicted: none (no steady state of the sampled loop)');
  }
  lines.push(simulated
    ? 'simulated: amplitude ratio ' + gText(simulated.ratio, 6) + ', phase lag ' +
      gText(simulated.lag, 4) + ' deg'
    : 'simulated: no figures for this run');
  polesText.textContent = lines.join('\n');
}

// --- Runs ---------------------------------------------------------------------------

let scope = null;
// Panels high enough for their axes' numbers: the page scrolls under the
// controls rather than squeeze them.
const scopeRoot = {panels, toolbar, subtitle: document.getElementById('subtitle'),
  help: document.getElementById('help'), lowestPanel: 150};

// The scope's data of the module's last run: its rows as signals.
function runData() {
  const values = design.values(), width = design.columns(), rows = values.length / width;
  const outputColumns = design.columnNames();
  const columns = outputColumns.map(() => new Float64Array(rows));
  for (let r = 0, k = 0; r < rows; r++) for (let c = 0; c < width; c++) columns[c][r] = values[k++];
  const signals = {};
  outputColumns.forEach((name, c) => { if (c > 0) signals[name] = columns[c]; });
  signals.bridge = Float64Array.from(design.bridge());
  let peak = 0;
  for (const v of signals.contador) if (v > peak) peak = v;
  const grid = name => control(name).value;
  const marks = [], parts = [];
  for (const kind of stepKinds) {
    if (!kind.rows.length) continue;
    const valueText = r => gText(r.value.value, 6) + ' ' + kind.unit;
    parts.push('; ' + kind.words + ' ' + kind.rows.map(r => valueText(r) + ' at ' +
      gText(r.time.value, 6) + ' s').join(', '));
    for (const r of kind.rows) marks.push({time: r.time.value, label: kind.symbol + ' ' + valueText(r)});
  }
  const subtitle = 'simhost, closed loop: ' + modelSelect.value + ' bridge, Vdc ' + gText(grid('vdc'), 6) +
    ' V, L ' + gText(grid('inductance') * 1e3, 6) + ' mH, C ' + gText(grid('capacitance') * 1e6, 6) +
    ' uF, R ' + gText(grid('resistance'), 6) + ' ohm, reference ' + gText(grid('amplitude'), 6) +
    ' V at ' + gText(grid('frequency'), 6) + ' Hz, step ' + gText(grid('step-size'), 6) + ' s' +
    parts.join('');
  return {
    kind: 'run', subtitle, start: columns[0][0], time: columns[0], steps: rows,
    step: grid('output-interval') > 0 ? grid('output-interval') : grid('step-size'),
    carrierPeak: peak, carrierFrequency: control('fc').value, currentBase: control('Ibase').value,
    closedLoop: true, frequency: grid('frequency'), figurePeriods: design.figurePeriods(),
    maxHarmonic: design.maxHarmonic(),
    summary: [], columns: outputColumns, marks, signals,
  };
}

// Draws the run into the scope: in place where the panels stay, else in a
// new scope. Resolves once every chart in sight has drawn.
function draw(data) {
  if (scope && scope.update) {
    let updated = false;
    const done = scope.timed(() => { updated = scope.update(data); });
    if (updated) {
      scopeRoot.subtitle.textContent = data.subtitle;
      return done;
    }
    scope.destroy();
  }
  scope = SimhostScope.runScope(data, scopeRoot);
  page.scope = scope;
  // The carrier's panel folded where the rows are too far apart to show a
  // carrier period (the default 10 us draws its 100 us in ten points),
  // leaving its height to the others; its title unfolds it.
  if (1 / (data.step * data.carrierFrequency) < 20) {
    for (const h of panels.querySelectorAll('.panel h2')) {
      if (h.textContent.startsWith('uk against the carrier')) h.click();
    }
  }
  return new Promise(resolve => {
    const wait = () => (scope.ready ? resolve() : requestAnimationFrame(wait));
    wait();
  });
}

let due = null;       // when the oldest input not yet run came, or null
let drawing = null;   // the last run's drawing
// Runs the settings now: the summary, the scope, the simulated point.
function runNow() {
  const since = due;
  due = null;
  apply();
  const started = performance.now();
  const refusal = design.run();
  page.runMs.push(performance.now() - started);
  page.runs++;
  notRun.hidden = true;
  results.classList.remove('stale');
  csvButton.disabled = !!refusal;
  if (refusal) {
    // Numbers of a run simhost would not make mean nothing: none shown.
    summary.textContent = refusal;
    summary.classList.add('refusal');
    scopeBox.hidden = true;
    simulated = null;
    page.refusal = refusal;
    showPoles();
    drawing = Promise.resolve();
    return drawing;
  }
  page.refusal = null;
  summary.classList.remove('refusal');
  summary.textContent = design.summaryLines().join('\n');
  const f = design.figures();
  simulated = f.state === 'figures'
    ? {ratio: f.figures.amplitude_ratio, lag: f.figures.phase_lag_deg} : null;
  showPoles();
  scopeBox.hidden = false;
  page.scopeData = runData();
  drawing = draw(page.scopeData).then(() => {
    if (since != null) page.latencies.push(performance.now() - since);
  });
  return drawing;
}

// A control moved: the module takes the settings at once, the poles and the
// command line follow; the run waits for the next frame.
function changed() {
  const bad = broken();
  showCommand();
  if (bad.length) {
    // Nothing runs on a value that breaks its rule: the results stay those
    // of the last good settings, marked as not these.
    notRun.hidden = false;
    notRun.textContent = 'Not run: ' + bad.map(c => c.box.querySelector('.rule').textContent).join('; ');
    results.classList.add('stale');
    csvButton.disabled = true;
    due = null;
    showPoles();
    return;
  }
  csvButton.disabled = false;
  apply();
  showPoles();
  if (due == null) {
    due = performance.now();
    requestAnimationFrame(() => { if (due != null) runNow(); });
  }
}

// Resolves once no run is waiting and the last one has drawn.
page.idle = async () => {
  while (due != null) await new Promise(r => requestAnimationFrame(r));
  await drawing;
};

// --- Copy and export ------------------------------------------------------------------

copyButton.addEventListener('click', async () => {
  const text = command.textContent;
  try {
    await navigator.clipboard.writeText(text);
    copied.textContent = 'copied';
  } catch {
    // No clipboard here (a page from file:// may have none): the text
    // selected, for Ctrl+C.
    const range = document.createRange();
    range.selectNodeContents(command);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    copied.textContent = 'selected: press Ctrl+C to copy';
  }
});

const fileName = start.outputFile.split(/[\\/]/).pop() || 'result.csv';
// The CSV of the settings as they are: a run still waiting for its frame
// is made now.
page.csv = () => {
  if (due != null) runNow();
  return design.csv();
};
csvButton.addEventListener('click', () => {
  const text = page.csv();
  const a = element('a', {download: fileName});
  a.href = URL.createObjectURL(new Blob([text], {type: 'text/csv'}));
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
});

// --- The first run ---------------------------------------------------------------------

showCommand();
for (const c of [...controls, ...stepControls()]) c.set(c.value);
if (broken().length) {
  changed();
  page.ready = true;
} else {
  apply();
  runNow().then(() => {
    page.firstDrawMs = performance.now();
    page.ready = true;
  });
}
