// The scope of simhost's runs and sweeps, drawn with uPlot (embedded before
// this script). A module with two entries, each given the data simhost writes
// (scope_page.h) and the elements to draw into, and returning the scope it
// drew (its charts, its window, its cursors), so that a page other than
// `simhost --plot X.html` can hold it too:
//   SimhostScope.runScope(data, {panels, subtitle, help, toolbar, lowestPanel})
//   SimhostScope.sweepScope(data, {panels, subtitle, help})
// A run's time panels share one plot box and one time axis: zooming or
// panning one moves all, and their cursors move together. A run's scope
// takes another run of the same shape in place (scope.update(data), which
// keeps the zoom, the cursors and the folds), and scope.destroy() removes
// it, its listeners too; a page that simulates (the design page) hands over
// its signals as Float64Arrays and its rows' times as `time`.
'use strict';
const SimhostScope = (function () {
  // A double as simhost's CSV prints it: the shortest digits that read back
  // as the same double (as JavaScript's own), laid out as C++'s
  // std::to_chars lays them out: fixed or scientific, whichever is shorter
  // (fixed on a tie), the exponent with a sign and at least two digits.
  function shortest(x, negativeNaN) {
    if (Number.isNaN(x)) return negativeNaN ? '-nan' : 'nan';
    if (x === Infinity) return 'inf';
    if (x === -Infinity) return '-inf';
    if (x === 0) return Object.is(x, -0) ? '-0' : '0';
    const sign = x < 0 ? '-' : '';
    const [mantissa, exponentText] = Math.abs(x).toExponential().split('e');
    const exponent = Number(exponentText);
    const digits = mantissa.replace('.', '');
    const e = Math.abs(exponent);
    const scientific = mantissa + 'e' + (exponent < 0 ? '-' : '+') + (e < 10 ? '0' : '') + e;
    let fixed;
    if (exponent >= digits.length - 1) fixed = digits + '0'.repeat(exponent - digits.length + 1);
    else if (exponent >= 0) fixed = digits.slice(0, exponent + 1) + '.' + digits.slice(exponent + 1);
    else fixed = '0.' + '0'.repeat(-exponent - 1) + digits;
    return sign + (fixed.length <= scientific.length ? fixed : scientific);
  }

  // printf's %.<digits>g, as the summary prints its THD.
  function gText(x, digits) {
    if (Number.isNaN(x)) return 'nan';
    if (!Number.isFinite(x)) return x > 0 ? 'inf' : '-inf';
    if (x === 0) return Object.is(x, -0) ? '-0' : '0';
    const [m, exponentText] = x.toExponential(digits - 1).split('e');
    const exponent = Number(exponentText);
    const strip = s => (s.includes('.') ? s.replace(/\.?0+$/, '') : s);
    if (exponent < -4 || exponent >= digits) {
      const e = Math.abs(exponent);
      return strip(m) + 'e' + (exponent < 0 ? '-' : '+') + (e < 10 ? '0' : '') + e;
    }
    return strip(x.toFixed(Math.max(0, digits - 1 - exponent)));
  }

  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // One signal of a run, as simhost encoded it (scope_page.h): doubles or
  // floats, little-endian, one per step or one per run of equal values; or
  // a Float64Array of one value per step, as a page that runs the
  // simulation itself has it.
  class Signal {
    constructor(encoded, steps) {
      this.steps = steps;
      this.starts = null;
      if (encoded instanceof Float64Array) {
        this.width = 8;
        this.values = encoded;
        this.bytes = new Uint8Array(encoded.buffer, encoded.byteOffset, encoded.byteLength);
        return;
      }
      this.width = encoded.type === 'f32' ? 4 : 8;
      this.bytes = bytesOf(encoded.values);
      const view = new DataView(this.bytes.buffer);
      const count = this.bytes.length / this.width;
      this.values = new Float64Array(count);
      for (let k = 0; k < count; k++) {
        this.values[k] = this.width === 4 ? view.getFloat32(4 * k, true) : view.getFloat64(8 * k, true);
      }
      if (encoded.starts) {
        const s = bytesOf(encoded.starts);
        const sv = new DataView(s.buffer);
        this.starts = new Uint32Array(s.length / 4);
        for (let k = 0; k < this.starts.length; k++) this.starts[k] = sv.getUint32(4 * k, true);
      }
    }
    // Where step i's value is kept.
    slot(i) {
      if (!this.starts) return i;
      let lo = 0, hi = this.starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.starts[mid] <= i) lo = mid; else hi = mid - 1;
      }
      return lo;
    }
    at(i) { return this.values[this.slot(i)]; }
    // Step i's value as the CSV prints it; a NaN's sign read from its bits.
    text(i) {
      const k = this.slot(i);
      return shortest(this.values[k], (this.bytes[k * this.width + this.width - 1] & 0x80) !== 0);
    }
    constant() { return this.values.every(v => Object.is(v, this.values[0])); }
    // Every step's value, one per step.
    all() {
      if (!this.starts) return this.values;
      if (!this.expanded) {
        this.expanded = new Float64Array(this.steps);
        for (let k = 0; k < this.starts.length; k++) {
          const end = k + 1 < this.starts.length ? this.starts[k + 1] : this.steps;
          this.expanded.fill(this.values[k], this.starts[k], end);
        }
      }
      return this.expanded;
    }
    // Every step, times `scale`, for drawing: an array with null (a gap)
    // where the value is not finite.
    drawn(scale) {
      const values = this.all(), out = new Float64Array(this.steps);
      let finite = true;
      for (let i = 0; i < this.steps; i++) out[i] = values[i] * scale;
      for (let i = 0; i < this.steps && finite; i++) finite = Number.isFinite(out[i]);
      return finite ? out : Array.from(out, v => (Number.isFinite(v) ? v : null));
    }
  }

  // In-place radix-2 FFT of (re, im), whose length is a power of two.
  function fftInPlace(re, im, inverse) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let len = 2; len <= n; len <<= 1) {
      const angle = (inverse ? 2 : -2) * Math.PI / len;
      const wr = Math.cos(angle), wi = Math.sin(angle);
      for (let i = 0; i < n; i += len) {
        let cr = 1, ci = 0;
        for (let k = 0; k < len >> 1; k++) {
          const a = i + k, b = a + (len >> 1);
          const tr = re[b] * cr - im[b] * ci, ti = re[b] * ci + im[b] * cr;
          re[b] = re[a] - tr; im[b] = im[a] - ti;
          re[a] += tr; im[a] += ti;
          const next = cr * wr - ci * wi;
          ci = cr * wi + ci * wr;
          cr = next;
        }
      }
    }
  }

  // The DFT of (re, im) of any length n (Bluestein's chirp through three
  // FFTs of a power of two): {re, im}, bins 0 .. n - 1.
  function dft(re, im) {
    const n = re.length;
    let m = 1;
    while (m < 2 * n - 1) m <<= 1;
    // exp(-i pi k^2 / n), k^2 taken modulo 2n so that the angle stays small
    // (k^2 is an exact double for every page's k, at most 10^12).
    const cr = new Float64Array(n), ci = new Float64Array(n);
    for (let k = 0; k < n; k++) {
      const a = Math.PI * ((k * k) % (2 * n)) / n;
      cr[k] = Math.cos(a); ci[k] = -Math.sin(a);
    }
    const ar = new Float64Array(m), ai = new Float64Array(m);
    const br = new Float64Array(m), bi = new Float64Array(m);
    for (let k = 0; k < n; k++) {
      ar[k] = re[k] * cr[k] - im[k] * ci[k];
      ai[k] = re[k] * ci[k] + im[k] * cr[k];
    }
    br[0] = cr[0]; bi[0] = -ci[0];
    for (let k = 1; k < n; k++) {
      br[k] = br[m - k] = cr[k];
      bi[k] = bi[m - k] = -ci[k];
    }
    fftInPlace(ar, ai, false);
    fftInPlace(br, bi, false);
    for (let k = 0; k < m; k++) {
      const r = ar[k] * br[k] - ai[k] * bi[k];
      ai[k] = ar[k] * bi[k] + ai[k] * br[k];
      ar[k] = r;
    }
    fftInPlace(ar, ai, true);
    const outRe = new Float64Array(n), outIm = new Float64Array(n);
    for (let k = 0; k < n; k++) {
      const r = ar[k] / m, i = ai[k] / m;
      outRe[k] = r * cr[k] - i * ci[k];
      outIm[k] = r * ci[k] + i * cr[k];
    }
    return {re: outRe, im: outIm};
  }

  // The complex amplitudes X_h, h = 0 .. harmonics, of x over steps first ..
  // first + count - 1 at the reference frequency's harmonics, as simhost's
  // figures take them: X_h = (2 / n) sum x[k] exp(-j h omega t_k), t_k the
  // step's time time[first + k], each sample's rotor raised to the h-th
  // power by multiplication, the sums in the order of k.
  function harmonicAmplitudes(x, first, count, time, frequency, harmonics) {
    const omega = 2 * Math.PI * frequency;
    const re = new Float64Array(harmonics + 1), im = new Float64Array(harmonics + 1);
    for (let k = 0; k < count; k++) {
      const v = x[first + k];
      const phase = omega * time[first + k];
      const rr = Math.cos(phase), ri = -Math.sin(phase);
      let pr = rr, pi = ri;
      for (let h = 1; h <= harmonics; h++) {
        re[h] += v * pr;
        im[h] += v * pi;
        const next = pr * rr - pi * ri;
        pi = pr * ri + pi * rr;
        pr = next;
      }
    }
    const scale = 2 / count;
    return Array.from({length: harmonics + 1}, (_, h) => Math.hypot(re[h] * scale, im[h] * scale));
  }

  // Harmonics 2 .. last over the fundamental, as the figures' THD.
  function thdOf(amplitudes) {
    let sum = 0;
    for (let h = 2; h < amplitudes.length; h++) sum += amplitudes[h] * amplitudes[h];
    return amplitudes[1] > 0 ? Math.sqrt(sum) / amplitudes[1] : NaN;
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text != null) e.textContent = text;
    return e;
  }

  // Offers `blob` to the user as a file called `name`: no request is made,
  // the bytes are the page's own.
  function download(blob, name) {
    const a = element('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  // What every scope keeps: its charts and when they have drawn, so that a
  // caller (the test, the benchmark) can wait for all of them after a change.
  function tracker(root) {
    const page = {ready: false, built: false, charts: [], firstDrawMs: null, format: shortest};
    const main = root.panels;
    let pendingDraws = null;
    const live = () => page.charts.filter(u => !u.simhostFolded);
    // firstDrawMs: when every chart has drawn once. Then, in the next frame,
    // the scope may settle its layout (the run's panels take their measured
    // share of the window's height, which a good first guess leaves as it
    // is); it is ready when the charts that changed have drawn again.
    let settled = false;
    function checkReady() {
      if (!page.ready && page.built && live().every(c => c.simhostDrawn)) {
        if (page.firstDrawMs == null) page.firstDrawMs = performance.now();  // since navigation
        if (!settled && page.settle) {
          settled = true;
          // In the next frame, when the page has its layout (measuring it
          // while the page is still parsed costs more than a redraw).
          requestAnimationFrame(() => {
            const before = new Map(live().map(u => [u, u.height]));
            page.settle();
            for (const u of live()) if (u.height !== before.get(u)) u.simhostDrawn = false;
            checkReady();
          });
          return;
        }
        page.ready = true;
      }
    }
    function drawn(u) {
      u.simhostDrawn = true;
      checkReady();
      if (pendingDraws) {
        pendingDraws.left.delete(u);
        if (pendingDraws.left.size === 0) {
          const p = pendingDraws;
          pendingDraws = null;
          p.resolve(performance.now() - p.started);
        }
      }
    }
    // Runs change() and resolves, with the milliseconds taken, once every
    // chart in sight has drawn again.
    page.timed = function (change) {
      return new Promise(resolve => {
        pendingDraws = {left: new Set(live()), started: performance.now(), resolve};
        change();
      });
    };
    function chartBox(title, parent) {
      const box = element('section', 'panel');
      const head = element('div', 'panel-head');
      head.appendChild(element('h2', null, title));
      box.appendChild(head);
      (parent || main).appendChild(box);
      return box;
    }
    const width = () => Math.max(400, main.clientWidth);
    const finish = () => { page.built = true; checkReady(); };
    return {page, drawn, chartBox, width, finish, main, live};
  }

  // Runs draw(ctx, bbox, px) on chart u's canvas, clipped to its plot area;
  // px: canvas pixels per CSS pixel.
  function inPlotArea(u, draw) {
    const ctx = u.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    draw(ctx, u.bbox, uPlot.pxRatio);
    ctx.restore();
  }

  // Vertical lines from 0 to the value at every step where it is positive:
  // the sampling instants. One line per pixel column.
  function impulses(scale) {
    return (u, si, i0, i1) => {
      const xs = u.data[0], ys = u.data[si];
      const path = new Path2D();
      const base = u.valToPos(0, scale, true);
      let last = -1;
      for (let i = i0; i <= i1; i++) {
        if (!(ys[i] > 0)) continue;
        const x = Math.round(u.valToPos(xs[i], 'x', true));
        if (x === last) continue;
        last = x;
        path.moveTo(x, base);
        path.lineTo(x, u.valToPos(ys[i], scale, true));
      }
      return {stroke: path, fill: null};
    };
  }

  // A drag shorter than this (CSS pixels) is a click: it places a cursor
  // and zooms nothing.
  const clickPixels = 8;
  // The carrier, the bridge and the sampling instants are drawn where a
  // carrier period is at least this wide (CSS pixels); narrower, they are a
  // grey slab or a moire.
  const carrierPixels = 6;

  function runScope(data, root) {
    const {page, drawn, chartBox, width, finish, main, live} = tracker(root);
    // The run drawn: its steps, their times, its signals. update() puts
    // another in their place.
    let n, time, first, last, signals;
    // What is left to undo in destroy(): listeners on the window and the
    // document.
    const cleanups = [];
    const listen = (target, type, handler) => {
      target.addEventListener(type, handler);
      cleanups.push(() => target.removeEventListener(type, handler));
    };
    function load(d) {
      data = d;
      n = d.steps;
      signals = {};
      for (const [name, encoded] of Object.entries(d.signals)) signals[name] = new Signal(encoded, n);
      time = d.time;
      if (!time) {
        time = new Float64Array(n);
        for (let i = 0; i < n; i++) time[i] = d.start + i * d.step;  // as simhost computes it
      }
      first = time[0];
      last = time[n - 1];
      page.steps = n;
      meanOfBridge();
    }
    page.time = i => time[i];
    page.signal = name => signals[name];
    // The bridge's mean over each carrier period, counted from the run's
    // first step: what the load sees, drawn where the switching would not
    // resolve.
    function meanOfBridge() {
      const carrierSteps = Math.round(1 / (data.carrierFrequency * data.step));
      if (!signals.bridge || carrierSteps < 2) return;
      const b = signals.bridge.all(), mean = new Float64Array(n);
      for (let p = 0; p < n; p += carrierSteps) {
        const end = Math.min(n, p + carrierSteps);
        let sum = 0;
        for (let i = p; i < end; i++) sum += b[i];
        mean.fill(sum / (end - p), p, end);
      }
      signals.bridgeMean = {all: () => mean, drawn: () => mean, at: i => mean[i],
        text: i => shortest(mean[i]), derived: true};
    }
    root.subtitle.textContent = data.subtitle;
    root.help.textContent =
      'Drag or wheel: zoom; Shift+wheel, ← →: pan; Backspace: back; double-click: whole run. ' +
      'Ctrl+drag or wheel over the axis: y zoom. Click: cursor A, Shift+click: B. ' +
      'A name in a legend hides its signal, a title folds its panel.';
    // The step nearest time t.
    const stepAt = t => {
      if (!data.time) return Math.min(n - 1, Math.max(0, Math.round((t - data.start) / data.step)));
      let lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (time[mid] <= t) lo = mid; else hi = mid;
      }
      return t - time[lo] <= time[hi] - t ? lo : hi;
    };

    // The run's figures and notes, as the summary prints them.
    if (data.summary && data.summary.length) {
      const figures = element('pre', 'figures', data.summary.join('\n'));
      figures.id = 'figures';
      main.appendChild(figures);
    }
    const toolbar = element('span', 'toolbar');
    (root.toolbar || main).appendChild(toolbar);
    const button = (label, title, action) => {
      const b = element('button', null, label);
      b.type = 'button';
      b.title = title;
      b.addEventListener('click', action);
      toolbar.appendChild(b);
      return b;
    };
    const stack = element('div', 'panels');
    main.appendChild(stack);
    const measure = element('div', 'measure');
    measure.id = 'measure';
    measure.hidden = true;
    document.body.appendChild(measure);

    const peak = () => (data.carrierPeak >= 1 ? data.carrierPeak : 1);
    const base = data.currentBase;
    // What decides the panels a run makes (its signals, whether its link
    // voltage varies, the current base the current's panel names): another
    // run may take this one's place where it makes the same.
    const shape = (d, vdc) => [!!vdc && !vdc.constant(), ...Object.keys(d.signals), d.currentBase]
      .join('\n');
    const panels = [
      {title: 'Output voltage', unit: 'V', series: [
        {name: 'vref', label: 'vref', stroke: '#9e9e9e', width: 1.5},
        {name: 'vc', label: 'vc', stroke: '#1f77b4', width: 1.2}]},
      {title: 'Inductor current', unit: 'A', series: [
        // Drawn in amperes beside iL: the legend reads the drawn value and,
        // beside it, the per-unit value the CSV holds.
        {name: 'ui', label: 'ui x ' + base + ' A', stroke: 'rgba(0,0,0,0.5)', scale: base,
          text: (signal, i) => shortest(signal.at(i) * base) + ' A (' + signal.text(i) + ' pu)'},
        {name: 'iL', label: 'iL', stroke: '#d62728'}]},
      {title: 'Modulation signal', unit: 'uk', series: [
        {name: 'uk', label: 'uk (out[0])', stroke: '#2ca02c', stepped: true}]},
      {title: 'uk against the carrier: the bridge and the sampling instants',
        unit: 'uk, carrier', range: [-1.15, 1.15], carrier: true,
        right: {label: 'counter', range: () => [-0.075 * peak(), 1.075 * peak()]},
        // The sampling instants first, under the rest: over a whole run
        // they are a band.
        series: [
          {name: 'muestra', label: 'sampling (out[5])', stroke: '#9467bd', width: 2, right: true,
            impulses: true, fine: true},
          {name: 'bridge', label: 'bridge / Vdc', stroke: '#ff7f0e', stepped: true, fine: true},
          {name: 'bridgeMean', label: 'bridge / Vdc, mean of each carrier period',
            stroke: '#ff7f0e', stepped: true, coarse: true},
          {name: 'contador', label: 'counter (out[4])', stroke: '#7f7f7f', right: true, fine: true},
          {name: 'uk', label: 'uk', stroke: '#2ca02c', width: 2, stepped: true}]},
    ];
    // (the panels' shape is decided by the first run's signals, before
    // load() has read them)
    load(data);
    if (signals.vdc && !signals.vdc.constant()) {
      panels.push({title: 'DC link voltage', unit: 'V', series: [
        {name: 'vdc', label: 'vdc (in[3])', stroke: '#8c564b'}]});
    }
    if (signals.rd && signals.e) {
      panels.push({title: 'Ramped reference and voltage error', unit: 'pu', folded: true, series: [
        {name: 'rd', label: 'rd (out[2])', stroke: '#17becf'},
        {name: 'e', label: 'e (out[3])', stroke: '#e377c2'}]});
    }

    const builtShape = shape(data, signals.vdc);
    // How wide a carrier period is on chart u, in CSS pixels.
    const carrierWidth = u => u.bbox.width / uPlot.pxRatio /
      ((u.scales.x.max - u.scales.x.min) * data.carrierFrequency);
    const resolves = u => carrierWidth(u) >= carrierPixels;
    page.carrierResolves = () => page.charts.filter(u => u.simhostCarrier).map(resolves);

    // A held signal is drawn in steps; where the window holds more steps
    // than the chart has pixels, as lines, whose min and max per pixel column
    // draw the same band far faster.
    const steps = uPlot.paths.stepped({align: 1}), lines = uPlot.paths.linear();
    const stepped = (u, si, i0, i1) => (i1 - i0 > u.bbox.width ? lines : steps)(u, si, i0, i1);
    // A run given with its rows' own times (the design page's output rows)
    // counts rows, not steps.
    const timeText = i => shortest(time[i]) + ' s (' + (data.time ? 'row ' : 'step ') + i + ')';
    // As many decimals as the ticks' spacing needs, and no more: zoomed into
    // a carrier period late in the run, ticks differ in the fifth decimal.
    const timeTicks = (u, splits, axis, space, increment) => {
      const decimals = Math.min(15, Math.max(0, Math.ceil(-Math.log10(increment) - 1e-9)));
      return splits.map(v => v.toFixed(decimals));
    };

    // The window all time panels show, the y ranges set by hand (a chart
    // missing from `held` ranges its y axis on the data), and the zoom
    // levels before, for Back.
    const view = {min: first, max: last};
    let spectrum = null;  // the spectrum panel, below
    const held = new Map();
    const history = [];
    let lastWheel = -Infinity;
    const backButton = button('Back', 'The zoom before this one (Backspace)', () => back());
    button('Whole run', 'The whole run, every y axis on its data (double-click)', () => wholeRun());
    button('PNG', 'The panels as on screen, as a PNG file', () => exportPng());
    button('CSV', 'The rows of the window on screen, as simhost writes them', () => exportCsv());
    const levels = () => { backButton.disabled = history.length === 0; };
    levels();
    const remember = () => {
      history.push({min: view.min, max: view.max, held: new Map(held)});
      levels();
    };

    // A chart's x window follows any other's: the hook runs after each
    // change, and a chart already there is left alone, which ends the chain.
    // A change the scope asked for itself says what it was (uPlot runs the
    // hook later, when it draws); any other is the user's zoom, a level.
    let asked = null;
    function follow(u, key) {
      if (key !== 'x') return;
      const {min, max} = u.scales.x;
      if (min !== view.min || max !== view.max) {
        const kind = asked && asked.min === min && asked.max === max ? asked.kind : 'zoom';
        asked = null;
        // One zoom level per turn of the wheel, which is many events.
        const now = performance.now();
        if (kind === 'zoom' || (kind === 'wheel' && now - lastWheel > 600)) remember();
        if (kind === 'wheel') lastWheel = now;
        view.min = min;
        view.max = max;
        if (spectrum) spectrum.due();
      }
      for (const c of live()) {
        if (c !== u && (c.scales.x.min !== min || c.scales.x.max !== max)) c.setScale('x', {min, max});
      }
    }
    // Sets the window as `kind`: 'zoom' (a level to come back to), 'wheel'
    // (one level for a whole turn) or 'quiet' (a pan, a step back).
    function setWindow(min, max, kind = 'zoom') {
      const u = live()[0];
      if (!u) return;
      asked = {min, max, kind};
      u.setScale('x', {min, max});
    }
    const quietly = (min, max) => setWindow(min, max, 'quiet');
    function holdY(u, lo, hi) {
      remember();
      held.set(u, [lo, hi]);
      u.setScale('y', {min: lo, max: hi});
    }
    // The window `min` .. `max` with the y ranges `ranges` held (any other
    // y axis on its data, or its fixed range): setting the time axis ranges
    // every y axis that is not held.
    function restore(min, max, ranges) {
      held.clear();
      for (const [u, range] of ranges) held.set(u, range);
      quietly(min, max);
      for (const [u, range] of ranges) u.setScale('y', {min: range[0], max: range[1]});
    }
    function back() {
      const level = history.pop();
      levels();
      if (level) restore(level.min, level.max, level.held);
    }
    function wholeRun() {
      if (view.min !== first || view.max !== last || held.size) remember();
      restore(first, last, new Map());
    }
    // Moves the window by `fraction` of its span, within the run.
    function pan(fraction) {
      const span = view.max - view.min;
      const from = Math.min(Math.max(view.min + fraction * span, first), last - span);
      quietly(from, from + span);
    }

    // The measurement cursors: steps, or null.
    const cursors = {a: null, b: null};
    function drawCursors(u) {
      inPlotArea(u, (ctx, {left, top, width: w, height: h}, px) => {
        ctx.lineWidth = px;
        ctx.font = 12 * px + 'px sans-serif';
        for (const [name, step, dash] of [['A', cursors.a, []], ['B', cursors.b, [4 * px, 3 * px]]]) {
          if (step == null) continue;
          const x = u.valToPos(time[step], 'x', true);
          if (x < left || x > left + w) continue;
          ctx.strokeStyle = ctx.fillStyle = '#000';
          ctx.setLineDash(dash);
          ctx.beginPath();
          ctx.moveTo(x, top);
          ctx.lineTo(x, top + h);
          ctx.stroke();
          ctx.fillText(name, x + 3 * px, top + h - 4 * px);
        }
      });
    }
    function place(which, step) {
      cursors[which] = step;
      for (const u of live()) u.redraw(false, false);
      showMeasurement();
    }
    page.placeCursor = place;
    page.cursors = cursors;

    // What the cursors read, for every signal drawn: its values at A and B,
    // their difference, and over the steps from A to B its mean, RMS,
    // minimum and maximum; with Δt and 1/Δt.
    function measurement() {
      const {a, b} = cursors;
      if (a == null && b == null) return null;
      const names = [];
      for (const u of live()) {
        u.series.forEach((s, si) => {
          if (si > 0 && s.show && s.simhostName && !names.includes(s.simhostName) &&
              !signals[s.simhostName].derived) names.push(s.simhostName);
        });
      }
      const result = {a, b, rows: []};
      const both = a != null && b != null;
      if (both) {
        const dt = time[b] - time[a];
        result.dt = shortest(dt);
        result.rate = shortest(1 / dt);
      }
      for (const name of names) {
        const s = signals[name];
        const row = {name, a: a == null ? '–' : s.text(a), b: b == null ? '–' : s.text(b)};
        if (both) {
          row.difference = shortest(s.at(b) - s.at(a));
          const values = s.all(), lo = Math.min(a, b), hi = Math.max(a, b);
          let sum = 0, squares = 0, min = Infinity, max = -Infinity;
          for (let i = lo; i <= hi; i++) {
            const v = values[i];
            sum += v;
            squares += v * v;
            if (!(v >= min)) min = v;  // a NaN is the minimum and the maximum
            if (!(v <= max)) max = v;
          }
          const count = hi - lo + 1;
          Object.assign(row, {mean: shortest(sum / count), rms: shortest(Math.sqrt(squares / count)),
            min: shortest(min), max: shortest(max)});
        }
        result.rows.push(row);
      }
      return result;
    }
    page.measurement = measurement;
    function showMeasurement() {
      const m = measurement();
      measure.hidden = !m;
      // Room below the panels for the readout, so that a scroll shows what
      // it covers.
      const room = () => { document.body.style.paddingBottom = m ? measure.offsetHeight + 'px' : ''; };
      if (!m) { room(); return; }
      measure.textContent = '';
      const head = element('div', 'measure-head');
      const at = s => (s == null ? 'not placed' : timeText(s));
      head.appendChild(element('span', null, 'A: ' + at(m.a) + '   B: ' + at(m.b) +
        (m.dt ? '   Δt = ' + m.dt + ' s   1/Δt = ' + m.rate + ' Hz' : '')));
      const close = element('button', null, 'Clear');
      close.type = 'button';
      close.addEventListener('click', () => { cursors.a = cursors.b = null; place('a', null); });
      head.appendChild(close);
      measure.appendChild(head);
      const table = element('table');
      const columns = [['name', 'signal'], ['a', 'at A'], ['b', 'at B'], ['difference', 'B − A'],
        ['mean', 'mean A..B'], ['rms', 'RMS A..B'], ['min', 'min A..B'], ['max', 'max A..B']];
      const tr = element('tr');
      for (const [, label] of columns) tr.appendChild(element('th', null, label));
      table.appendChild(tr);
      for (const row of m.rows) {
        const r = element('tr');
        for (const [key] of columns) r.appendChild(element('td', null, row[key] == null ? '' : row[key]));
        table.appendChild(r);
      }
      measure.appendChild(table);
      room();
    }

    function marks(u) {
      if (!data.marks.length) return;
      inPlotArea(u, (ctx, {left, top, width: w, height: h}, px) => {
        ctx.strokeStyle = ctx.fillStyle = '#8c564b';
        ctx.lineWidth = px;
        ctx.setLineDash([6 * px, 4 * px]);
        ctx.font = 12 * px + 'px sans-serif';
        for (const m of data.marks) {
          const x = u.valToPos(m.time, 'x', true);
          if (x < left || x > left + w) continue;
          ctx.beginPath();
          ctx.moveTo(x, top);
          ctx.lineTo(x, top + h);
          ctx.stroke();
          ctx.fillText(m.label, x + 4 * px, top + 14 * px);
        }
      });
    }
    // The panel's note on what it leaves out at this zoom.
    function carrierNote(u) {
      if (!u.simhostCarrier) return;
      const w = carrierWidth(u);
      u.simhostNote.textContent = resolves(u) ? '' :
        'a carrier period is ' + (w < 0.1 ? w.toExponential(1) : w.toFixed(1)) + ' px here, ' +
        'under ' + carrierPixels + ' px: carrier, bridge and sampling not drawn (zoom in); drawn: uk' +
        (signals.bridgeMean ? ' and the bridge\'s mean over each carrier period' : '');
    }
    function gestures(u) {
      // The wheel over the plot zooms the time axis around the cursor, or
      // pans it with Shift or a sideways scroll; over the y axis it zooms
      // that axis alone.
      u.over.addEventListener('wheel', e => {
        e.preventDefault();
        const {min, max} = u.scales.x;
        const span = max - min;
        if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
          pan(Math.sign(e.shiftKey ? e.deltaY || e.deltaX : e.deltaX) * 0.1);
          return;
        }
        const at = u.posToVal(e.clientX - u.over.getBoundingClientRect().left, 'x');
        const wanted = Math.min(Math.max(span * (e.deltaY < 0 ? 0.75 : 1 / 0.75), 4 * data.step),
                                last - first);
        let from = Math.max(first, at - (at - min) * wanted / span);
        const to = Math.min(last, from + wanted);
        from = Math.max(first, to - wanted);
        setWindow(from, to, 'wheel');
      }, {passive: false});
      u.axes[1]._el.addEventListener('wheel', e => {
        e.preventDefault();
        const {min, max} = u.scales.y;
        const at = u.posToVal(e.clientY - u.over.getBoundingClientRect().top, 'y');
        const f = e.deltaY < 0 ? 0.8 : 1 / 0.8;
        holdY(u, at - (at - min) * f, at + (max - at) * f);
      }, {passive: false});
      // Ctrl+drag: the band dragged across becomes the panel's y range.
      u.over.addEventListener('mousedown', e => {
        if (e.button !== 0) return;
        const box = u.over.getBoundingClientRect();
        const x0 = e.clientX, y0 = e.clientY;
        if (e.ctrlKey) {
          e.stopPropagation();
          e.preventDefault();
          const band = y => ({left: 0, width: box.width, top: Math.min(y0, y) - box.top,
            height: Math.abs(y - y0)});
          const move = m => u.setSelect(band(m.clientY), false);
          const up = m => {
            window.removeEventListener('mousemove', move);
            window.removeEventListener('mouseup', up);
            u.setSelect({left: 0, width: 0, top: 0, height: 0}, false);
            const b = band(m.clientY);
            if (b.height < clickPixels) return;
            holdY(u, u.posToVal(b.top + b.height, 'y'), u.posToVal(b.top, 'y'));
          };
          window.addEventListener('mousemove', move);
          window.addEventListener('mouseup', up);
          return;
        }
        // A press released within a few pixels is a click: a cursor.
        const up = m => {
          window.removeEventListener('mouseup', up);
          if (Math.hypot(m.clientX - x0, m.clientY - y0) >= clickPixels) return;
          place(m.shiftKey ? 'b' : 'a', stepAt(u.posToVal(m.clientX - box.left, 'x')));
        };
        window.addEventListener('mouseup', up);
      }, true);
      u.over.addEventListener('dblclick', () => wholeRun());
    }
    listen(document, 'keydown', e => {
      if (e.target.closest && e.target.closest('input, textarea, select')) return;
      if (e.key === 'Backspace') { e.preventDefault(); back(); }
      else if (e.key === 'ArrowLeft') { e.preventDefault(); pan(e.shiftKey ? -0.5 : -0.1); }
      else if (e.key === 'ArrowRight') { e.preventDefault(); pan(e.shiftKey ? 0.5 : 0.1); }
      else if (e.key === 'Escape') { cursors.a = cursors.b = null; place('a', null); }
    });

    // The panels share the window's height, each at least `lowest` pixels
    // high (a page with more above the panels asks for more, and scrolls);
    // a folded one keeps its title.
    const lowest = root.lowestPanel || 90;
    function fit() {
      const open = page.charts.filter(u => !u.simhostFolded);
      if (spectrum && spectrum.open) open.push(spectrum.chart);
      if (!open.length) return;
      // What is not a chart's canvas, measured without the canvases, which
      // take their size only when uPlot first draws: what stands above the
      // panels, each open panel's title and legend (and the spectrum's
      // text), each folded panel's title, the margins between them.
      let rest = stack.getBoundingClientRect().top + window.scrollY;
      for (const box of stack.children) {
        const style = getComputedStyle(box);
        rest += Math.max(parseFloat(style.marginTop), parseFloat(style.marginBottom));
        if (box.classList.contains('folded') || !box.simhostChart) {
          rest += box.offsetHeight;
          continue;
        }
        for (const part of box.children) {
          if (part !== box.simhostChart.root) rest += part.offsetHeight;
        }
        const legend = box.simhostChart.root.querySelector('.u-legend');
        if (legend) rest += legend.offsetHeight;
      }
      const each = Math.max(lowest, Math.floor((window.innerHeight - rest - 8) / open.length));
      let changed = false;
      for (const u of open) {
        if (u.height !== each || u.width !== width()) {
          u.setSize({width: width(), height: each});
          changed = true;
        }
      }
      return changed;
    }
    // Now, and again once a chart built or unfolded just now has its layout.
    const refit = () => {
      fit();
      requestAnimationFrame(fit);
    };
    page.fit = fit;
    page.settle = fit;
    listen(window, 'resize', fit);

    function fold(box, u, folded) {
      box.classList.toggle('folded', folded);
      if (u) {
        u.simhostFolded = folded;
        if (!folded) {
          if (u.scales.x.min !== view.min || u.scales.x.max !== view.max) {
            u.setScale('x', {min: view.min, max: view.max});
          }
        }
      }
      refit();
    }
    function foldable(box, build) {
      const head = box.querySelector('.panel-head h2');
      head.classList.add('fold');
      head.title = 'Fold or unfold this panel';
      head.addEventListener('click', () => {
        if (!box.simhostChart) {
          build();
          fold(box, box.simhostChart, false);
          return;
        }
        fold(box, box.simhostChart, !box.classList.contains('folded'));
      });
    }

    // A first guess at the share of the window's height, from no layout
    // (which would cost more while the page is parsed): the heading and the
    // figures above, a title and a legend per open panel, a title per
    // folded one. fit() measures once the page has drawn.
    const opened = panels.filter(p => !p.folded).length;
    const firstHeight = Math.max(lowest, Math.floor((window.innerHeight - 160 - 54 * opened -
      26 * (panels.length - opened + 1)) / opened));
    const started = performance.now();
    function timePanel(panel, box) {
      const series = [{label: 'time', value: (u, v, si, i) => (i == null ? '–' : timeText(i))}];
      const drawnSeries = [];
      for (const s of panel.series) {
        if (!signals[s.name]) continue;
        drawnSeries.push(s);
        const scale = s.right ? 'counter' : 'y';
        let paths = s.impulses ? impulses(scale) : s.stepped ? stepped : lines;
        // Only where the carrier resolves, or only where it does not.
        if (s.fine || s.coarse) {
          const inner = paths;
          paths = (u, si, i0, i1) => (resolves(u) === !!s.fine ? inner(u, si, i0, i1) : null);
        }
        series.push({
          label: s.label, stroke: s.stroke, width: s.width || 1, scale, paths,
          points: s.impulses ? {show: false} : undefined,
          value: (u, v, si, i) => (i == null ? '–' : s.text ? s.text(signals[s.name], i)
                                                          : signals[s.name].text(i)),
        });
        series[series.length - 1].simhostName = s.name;
      }
      const columns = () => [time, ...drawnSeries.map(s => signals[s.name].drawn(s.scale || 1))];
      // Every chart keeps the same room for its axes, the right one too,
      // so that their plot boxes, and so their time axes, line up.
      const axes = [{values: timeTicks, space: 90, size: 30},
        {label: panel.unit, size: 64}];
      // A run of one step still spans that step.
      const xRange = (u, min, max) => (min === max ? [min, min + data.step] : [min, max]);
      const scales = {x: {time: false, range: xRange},
        y: {auto: u => !held.has(u), ...(panel.range ? {range: panel.range} : {})}};
      if (panel.right) {
        scales.counter = {range: panel.right.range};
        axes.push({scale: 'counter', side: 1, label: panel.right.label, size: 64,
          grid: {show: false}});
      } else {
        axes.push({side: 1, label: '', size: 64, grid: {show: false},
          ticks: {show: false}, values: (u, splits) => splits.map(() => '')});
      }
      const u = new uPlot({
        width: width(), height: firstHeight, series, axes, scales,
        cursor: {sync: {key: 'simhost-run', setSeries: false},
          drag: {x: true, y: false, dist: clickPixels}, bind: {dblclick: () => null}},
        hooks: {setScale: [follow], draw: [marks, drawCursors, carrierNote, drawn]},
        plugins: [{hooks: {init: gestures}}],
      }, columns(), box);
      u.simhostColumns = columns;
      u.simhostRange = panel.range;
      u.simhostCarrier = !!panel.carrier;
      if (panel.carrier) {
        u.simhostNote = element('span', 'note');
        box.querySelector('.panel-head').appendChild(u.simhostNote);
      }
      box.simhostChart = u;
      page.charts.push(u);
      if (view.min !== first || view.max !== last) u.setScale('x', {min: view.min, max: view.max});
      return u;
    }
    for (const panel of panels) {
      const box = chartBox(panel.title + ', ' + panel.unit, stack);
      if (panel.folded) {
        box.classList.add('folded');
        foldable(box, () => timePanel(panel, box));
      } else {
        timePanel(panel, box);
        foldable(box, null);
      }
    }
    page.buildMs = performance.now() - started;

    // The spectrum of vc and iL: over the last whole reference periods in
    // the window (at most as many as the summary's figures take, so that
    // the whole run gives their window and their THD), or, where the window
    // holds no whole period, over the window.
    if (data.frequency > 0 && signals.vc && signals.iL) {
      const box = chartBox('Spectrum of vc and iL, harmonics of the reference by order', stack);
      box.classList.add('folded', 'spectrum');
      const text = element('pre', 'spectrum-text');
      box.appendChild(text);
      spectrum = {open: false, chart: null, text, result: null, timer: null};
      const f0 = data.frequency;
      spectrum.compute = () => {
        const i0 = Math.max(0, Math.ceil((view.min - data.start) / data.step - 1e-9));
        const i1 = Math.min(n - 1, Math.floor((view.max - data.start) / data.step + 1e-9));
        const periods = Math.min(data.figurePeriods,
                                 Math.floor((i1 - i0 + 1) * data.step * f0 + 1e-9));
        let firstStep = i0, count = i1 - i0 + 1;
        if (periods >= 1) {
          // As the figures' window: the nearest whole number of steps.
          count = Math.round(periods / (f0 * data.step));
          firstStep = i1 + 1 - count;
          if (firstStep < i0) { count -= i0 - firstStep; firstStep = i0; }
        }
        const vc = signals.vc.all(), iL = signals.iL.all();
        // A window that holds a NaN or an infinity (a run that diverged) has
        // no spectrum that means anything.
        for (let i = firstStep; i < firstStep + count; i++) {
          if (!Number.isFinite(vc[i]) || !Number.isFinite(iL[i])) {
            return {first: firstStep, count, periods, freq: [], av: [], ai: [], notFinite: i};
          }
        }
        // vc and iL through one transform: vc the real part, iL the imaginary.
        const re = vc.slice(firstStep, firstStep + count), im = iL.slice(firstStep, firstStep + count);
        const z = dft(re, im);
        const bins = Math.floor(count / 2);
        const top = Math.min(bins, Math.floor(3 * data.carrierFrequency * count * data.step));
        const freq = [], av = [], ai = [];
        for (let k = 1; k <= top; k++) {
          const j = (count - k) % count;
          const vr = (z.re[k] + z.re[j]) / 2, vi = (z.im[k] - z.im[j]) / 2;
          const ir = (z.im[k] + z.im[j]) / 2, ii = -(z.re[k] - z.re[j]) / 2;
          const scale = (k === count - k ? 1 : 2) / count;
          freq.push(k / (count * data.step));
          const a = Math.hypot(vr, vi) * scale, b = Math.hypot(ir, ii) * scale;
          av.push(a > 0 ? a : null);
          ai.push(b > 0 ? b : null);
        }
        const result = {first: firstStep, count, periods, freq, av, ai};
        if (periods >= 1) {
          result.vc = harmonicAmplitudes(vc, firstStep, count, time, f0, data.maxHarmonic);
          result.iL = harmonicAmplitudes(iL, firstStep, count, time, f0, data.maxHarmonic);
          result.vcThd = thdOf(result.vc);
          result.iLThd = thdOf(result.iL);
        }
        return result;
      };
      const thdText = (name, thd) => name + ' THD ' +
        (Number.isNaN(thd) ? 'none (' + name + ' has no fundamental)' : gText(100 * thd, 3) + ' %') +
        ' (harmonics 2 to ' + data.maxHarmonic + ')';
      spectrum.update = () => {
        const r = spectrum.compute();
        spectrum.result = r;
        // The window's ends as the summary prints its figures' window.
        const span = gText(time[r.first], 6) + ' s to ' + gText(time[r.first + r.count - 1], 6) + ' s';
        text.textContent = r.notFinite != null
          ? 'over the window, ' + span + ': no spectrum, vc or iL is not a finite number at step ' +
            r.notFinite + ' (' + shortest(time[r.notFinite]) + ' s)'
          : r.periods >= 1
          ? 'over the last ' + r.periods + ' reference period' + (r.periods > 1 ? 's' : '') +
            ' in the window, ' + span + ' (' + r.count + ' steps); fundamentals: vc ' +
            gText(r.vc[1], 4) + ' V, iL ' + gText(r.iL[1], 4) + ' A\n' + thdText('vc', r.vcThd) +
            '\n' + thdText('iL', r.iLThd)
          : 'over the window, ' + span + ' (' + r.count + ' steps), shorter than a reference ' +
            'period: no harmonics, no THD';
        spectrum.chart.setData([r.freq, r.av, r.ai]);
      };
      spectrum.due = () => {
        if (!spectrum.open) return;
        clearTimeout(spectrum.timer);
        spectrum.timer = setTimeout(spectrum.update, 150);
      };
      const harmonicMarks = u => {
        const r = spectrum.result;
        if (!r || !(r.periods >= 1)) return;
        inPlotArea(u, (ctx, {left, top, width: w}, px) => {
          ctx.font = 11 * px + 'px sans-serif';
          ctx.fillStyle = 'rgba(0,0,0,0.55)';
          let lastLabel = -Infinity;
          for (let order = 1; order <= data.maxHarmonic; order++) {
            const x = u.valToPos(order * f0, 'x', true);
            if (x < left || x > left + w) continue;
            const y = u.valToPos(r.vc[order] > 0 ? r.vc[order] : u.scales.y.min, 'y', true);
            ctx.beginPath();
            ctx.arc(x, y, 2.5 * px, 0, 2 * Math.PI);
            ctx.fill();
            if (x - lastLabel >= 16 * px) {
              ctx.fillText(String(order), x - 3 * px, top + 11 * px);
              lastLabel = x;
            }
          }
        });
      };
      const build = () => {
        spectrum.chart = new uPlot({
          width: width(), height: 220,
          scales: {x: {time: false, distr: 3}, y: {distr: 3}},
          axes: [{label: 'frequency, Hz', size: 40},
            {label: 'V, A', size: 64,
              values: (u, splits) => splits.map(v => (v == null ? '' : gText(v, 3)))}],
          series: [
            {label: 'f', value: (u, v) => (v == null ? '–' : gText(v, 6) + ' Hz (order ' +
              (v / f0).toFixed(2) + ')')},
            {label: 'vc, V', stroke: '#1f77b4', value: (u, v) => (v == null ? '–' : gText(v, 4))},
            {label: 'iL, A', stroke: '#d62728', value: (u, v) => (v == null ? '–' : gText(v, 4))}],
          cursor: {drag: {x: true, y: false, dist: clickPixels}},
          hooks: {draw: [harmonicMarks]},
        }, [[f0], [null], [null]], box);
        box.insertBefore(text, spectrum.chart.root);
        box.simhostChart = spectrum.chart;
        page.spectrum = spectrum;
      };
      const head = box.querySelector('.panel-head h2');
      head.classList.add('fold');
      head.addEventListener('click', () => {
        if (!spectrum.chart) build();
        spectrum.open = box.classList.contains('folded');
        box.classList.toggle('folded', !spectrum.open);
        if (spectrum.open) spectrum.update();
        refit();
      });
      page.openSpectrum = () => { if (!spectrum.open) head.click(); return spectrum.result; };
    }

    // The rows of the window on screen as simhost writes them: the time,
    // then each column in the output file's order, each value's shortest
    // text.
    function csvRows() {
      const names = data.columns.slice(1).filter(c => signals[c]);
      const lines = [['time', ...names].join(',')];
      for (let i = 0; i < n; i++) {
        if (time[i] < view.min || time[i] > view.max) continue;
        let line = shortest(time[i]);
        for (const c of names) line += ',' + signals[c].text(i);
        lines.push(line);
      }
      return lines.join('\n') + '\n';
    }
    page.csv = csvRows;
    const fileTime = t => shortest(t).replace(/[^0-9eE+.-]/g, '');
    function exportCsv() {
      download(new Blob([csvRows()], {type: 'text/csv'}),
               'simhost ' + fileTime(view.min) + ' s to ' + fileTime(view.max) + ' s.csv');
    }
    // The panels in sight, each under its title and above its legend's
    // readout, one under the other as on screen.
    function pngCanvas() {
      const px = uPlot.pxRatio;
      const shown = [...stack.querySelectorAll('.panel')].filter(b => b.simhostChart &&
        !b.classList.contains('folded'));
      const line = 18 * px;
      const legendOf = u => [...u.root.querySelectorAll('.u-series')].filter(e => !e.classList.contains('u-off'))
        .map(e => e.querySelector('.u-label').textContent + ' ' + e.querySelector('.u-value').textContent)
        .join('    ');
      let height = line * 2;
      for (const b of shown) height += b.simhostChart.ctx.canvas.height + 2 * line;
      const out = document.createElement('canvas');
      out.width = Math.max(1, ...shown.map(b => b.simhostChart.ctx.canvas.width));
      out.height = height;
      const ctx = out.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, out.width, out.height);
      ctx.fillStyle = '#222';
      ctx.font = 'bold ' + 14 * px + 'px sans-serif';
      ctx.fillText(data.subtitle, 4 * px, line * 1.2);
      let y = line * 2;
      for (const b of shown) {
        const u = b.simhostChart;
        ctx.font = 'bold ' + 13 * px + 'px sans-serif';
        ctx.fillText(b.querySelector('h2').textContent, 4 * px, y + line * 0.8);
        y += line;
        ctx.drawImage(u.ctx.canvas, 0, y);
        y += u.ctx.canvas.height;
        ctx.font = 12 * px + 'px monospace';
        ctx.fillText(legendOf(u), 4 * px, y + line * 0.8);
        y += line;
      }
      return out;
    }
    page.pngCanvas = pngCanvas;
    function exportPng() {
      pngCanvas().toBlob(blob => download(blob, 'simhost ' + fileTime(view.min) + ' s to ' +
                                                fileTime(view.max) + ' s.png'), 'image/png');
    }

    page.setWindow = setWindow;
    page.wholeRun = wholeRun;
    page.back = back;
    page.history = () => history.length;
    page.heldY = u => held.get(u) || null;

    // Draws the run `d` in this one's place, fast (each chart's data
    // replaced, nothing rebuilt), and returns true; or false, changing
    // nothing, when its signals make other panels than this run's (a bus
    // step makes the link's panel): the caller then builds a new scope.
    // The window stays, within the new run (the whole run stays the whole
    // run), the y ranges set by hand and the folds too; a cursor past the
    // new run's end is removed.
    page.update = d => {
      if (shape(d, d.signals.vdc && new Signal(d.signals.vdc, d.steps)) !== builtShape) return false;
      const whole = view.min === first && view.max === last;
      load(d);
      if (whole || !(view.min < last && view.max > first)) {
        view.min = first;
        view.max = last;
      } else {
        view.min = Math.max(view.min, first);
        view.max = Math.min(view.max, last);
      }
      for (const k of ['a', 'b']) if (cursors[k] != null && cursors[k] >= n) cursors[k] = null;
      const figures = main.querySelector('#figures');
      if (figures && d.summary) figures.textContent = d.summary.join('\n');
      for (const u of page.charts) u.setData(u.simhostColumns(), false);
      // Setting the time axis ranges every y axis on the new data but those
      // held.
      for (const u of page.charts) u.setScale('x', {min: view.min, max: view.max});
      showMeasurement();
      if (spectrum) spectrum.due();
      return true;
    };
    // Removes the scope from the page: its elements, its charts and its
    // listeners.
    page.destroy = () => {
      for (const undo of cleanups) undo();
      for (const u of page.charts) u.destroy();
      if (spectrum && spectrum.chart) spectrum.chart.destroy();
      for (const e of [main.querySelector('#figures'), toolbar, stack, measure]) if (e) e.remove();
      document.body.style.paddingBottom = '';
    };
    finish();
    return page;
  }

  function sweepScope(data, root) {
    const {page, drawn, chartBox, width, finish, main} = tracker(root);
    root.subtitle.textContent = data.subtitle;
    window.addEventListener('resize', () => {
      for (const u of page.charts) u.setSize({width: width(), height: u.height});
    });
    const axes = data.axes;
    const columns = data.columns;
    const readout = document.createElement('pre');
    readout.id = 'readout';
    readout.textContent = 'Move the cursor over a point to read its row of the table.';
    root.help.textContent =
      'Drag to zoom, double-click for all points; the point nearest the cursor is read out below.';
    const number = text => (text === 'inf' ? Infinity : text === '-inf' ? -Infinity : Number(text));
    const points = data.points.map((p, index) => ({index, row: p.row, flags: p.flags,
      values: p.row.map(number)}));
    page.points = points;
    const show = p => {
      readout.textContent = columns.map((c, j) => c + ' = ' + p.row[j]).join('\n') +
        (p.flags.length ? '\n' + p.flags.join('\n') : '');
      page.shown = p.index;
    };
    // The point nearest the cursor, in pixels, among those drawn at (x, y).
    function nearest(u, place) {
      const {left, top} = u.cursor;
      if (left == null || left < 0) return null;
      let best = null, distance = Infinity;
      for (const p of points) {
        const [x, y] = place(p);
        if (x == null) continue;
        const dx = u.valToPos(x, 'x') - left;
        const dy = y == null || top == null ? 0 : u.valToPos(y, 'y') - top;
        const d = dx * dx + dy * dy;
        if (d < distance) { distance = d; best = p; }
      }
      return best;
    }
    // The swept range exactly, not widened to whole decades.
    const logDistribution = log => (log ? {distr: 3, range: (u, min, max) => [min, max]} : {});
    const figureColumn = k => axes.length + k;

    // The points whose figures fall short (the table's why column, their
    // flag), drawn over the others in every panel.
    const flagged = {label: 'a point whose figures fall short (the readout says why)',
      stroke: '#ff7f0e', paths: () => null, points: {show: true, size: 12, width: 2, fill: 'transparent'}};
    const flaggedAt = new Set(points.filter(p => p.flags.length).map(p => p.values[0]));

    if (data.picture === 'bode') {
      const axis = {label: axes[0].label};
      const sim = data.simulated, onlyFlagged = j => sim.map(p => (flaggedAt.has(p[0]) ? p[j] : null));
      const joined = uPlot.join([
        [data.prediction.map(p => p[0]), data.prediction.map(p => p[1]), data.prediction.map(p => p[2])],
        [sim.map(p => p[0]), sim.map(p => p[1]), sim.map(p => p[2]), onlyFlagged(1), onlyFlagged(2)],
      ]);
      const place = p => [p.values[0], null];
      // No prediction where the loop has none (the subtitle says why).
      const predicted = data.prediction.length > 0;
      for (const [title, unit, pred, simulated, marked] of [
        ['Gain of the closed loop, vc over the reference', 'dB', 1, 3, 5],
        ['Phase of vc against the reference', 'degrees', 2, 4, 6]]) {
        const box = chartBox(title + ', ' + unit);
        const series = [{label: 'frequency, Hz'}], columns = [joined[0]];
        if (predicted) {
          series.push({label: 'prediction: the sampled loop', stroke: '#d62728', width: 2, spanGaps: true});
          columns.push(joined[pred]);
        }
        series.push({label: 'simulated', stroke: '#1f77b4', paths: () => null,
          points: {show: true, size: 8, fill: '#1f77b4'}});
        columns.push(joined[simulated]);
        if (flaggedAt.size) { series.push(flagged); columns.push(joined[marked]); }
        page.charts.push(new uPlot({
          width: width(), height: 320,
          scales: {x: {time: false, ...logDistribution(data.simulated[0] && data.simulated[0][0] > 0)}},
          axes: [axis, {label: unit, size: 64}],
          series,
          cursor: {sync: {key: 'simhost-sweep', setSeries: false}, drag: {x: true, y: false}},
          hooks: {setCursor: [u => { const p = nearest(u, place); if (p) show(p); }], draw: [drawn]},
        }, columns, box));
      }
    } else if (data.picture === 'figures') {
      const sorted = [...points].sort((a, b) => a.values[0] - b.values[0]);
      const xs = sorted.map(p => p.values[0]);
      const place = p => [p.values[0], null];
      data.panels.forEach((panel, k) => {
        const box = chartBox(panel.title + (panel.unit ? ', ' + panel.unit : ''));
        const ys = sorted.map(p => { const v = p.values[figureColumn(k)];
          return Number.isFinite(v) ? v : null; });
        const value = (u, v, si, i) => (i == null ? '–' : sorted[i].row[figureColumn(k)]);
        const series = [{label: axes[0].name, value: (u, v, si, i) => (i == null ? '–' : sorted[i].row[0])},
          {label: columns[figureColumn(k)], stroke: '#1f77b4', width: 1.5, points: {show: true, size: 6}, value}];
        const table = [xs, ys];
        if (flaggedAt.size) {
          series.push({...flagged, value: (u, v, si, i) => (i == null || v == null ? '–' : value(u, v, si, i))});
          table.push(sorted.map((p, i) => (p.flags.length ? ys[i] : null)));
        }
        page.charts.push(new uPlot({
          width: width(), height: 220,
          scales: {x: {time: false, ...logDistribution(axes[0].log)}},
          axes: [{label: axes[0].label}, {label: panel.unit, size: 64}],
          series,
          cursor: {sync: {key: 'simhost-sweep', setSeries: false}, drag: {x: true, y: false}},
          hooks: {setCursor: [u => { const p = nearest(u, place); if (p) show(p); }], draw: [drawn]},
        }, table, box));
      });
    } else {
      heatMaps(points, show, nearest, logDistribution);
    }
    main.appendChild(readout);
    // Moves the cursor of chart c onto point i's place; the readout follows.
    page.pointAt = (c, i) => {
      const u = page.charts[c], p = points[i];
      const y = data.picture === 'heatMaps' ? u.valToPos(p.values[1], 'y') : 10;
      u.setCursor({left: u.valToPos(p.values[0], 'x'), top: y});
      return readout.textContent;
    };

  // Heat maps of the figures simhost puts on them over the two swept names:
  // each point a cell reaching halfway to its neighbours (in the log of a log axis).
    function heatMaps(points, show, nearest, logDistribution) {
      const axes = data.axes;
      const unique = k => [...new Set(points.map(p => p.values[k]))].sort((a, b) => a - b);
      const edges = (values, log) => {
        const f = log ? Math.log : v => v, g = log ? Math.exp : v => v;
        const e = [];
        for (let i = 0; i <= values.length; i++) {
          const lo = f(values[Math.max(0, i - 1)]), hi = f(values[Math.min(values.length - 1, i)]);
          const gap = values.length > 1 ? (f(values[values.length - 1]) - f(values[0])) / (values.length - 1) : 1;
          e.push(g(i === 0 ? lo - gap / 2 : i === values.length ? hi + gap / 2 : (lo + hi) / 2));
        }
        return e;
      };
      const xs = unique(0), ys = unique(1);
      const xe = edges(xs, axes[0].log), ye = edges(ys, axes[1].log);
      // simhost's palette, the PNG's too: perceptually even, dark blue
      // through green to yellow.
      const rgb = hex => [1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16));
      const stops = data.palette.map(rgb);
      const colour = q => {
        const x = Math.min(Math.max(q, 0), 1) * (stops.length - 1), i = Math.min(Math.floor(x), stops.length - 2);
        const c = stops[i].map((v, k) => Math.round(v + (stops[i + 1][k] - v) * (x - i)));
        return 'rgb(' + c.join(',') + ')';
      };
      const place = p => [p.values[0], p.values[1]];
      const tickText = (u, splits) => splits.map(v => (v == null ? '' : String(+v.toPrecision(4))));
      // The figures simhost puts on heat maps, in the table's order.
      const shown = data.panels.flatMap((panel, k) => (panel.heatMap ? [k] : []));
      for (const k of shown) {
        const panel = data.panels[k];
        // Values closer than the figure resolves: one colour and simhost's
        // note, not their rounding drawn at full contrast.
        const flat = panel.flat !== undefined;
        const column = axes.length + k;
        const finite = points.map(p => p.values[column]).filter(Number.isFinite);
        const lo = Math.min(...finite), hi = Math.max(...finite);
        const box = chartBox(panel.title + (panel.unit ? ', ' + panel.unit : ''));
        const bar = document.createElement('div');
        bar.className = 'colour-bar';
        bar.innerHTML = '<span></span><i></i><span></span>';
        bar.children[0].textContent = finite.length ? String(+lo.toPrecision(4)) : 'no figures';
        bar.children[2].textContent = finite.length ? String(+hi.toPrecision(4)) : '';
        bar.children[1].style.background = flat ? data.flatColour : 'linear-gradient(to right,' +
          stops.map(s => 'rgb(' + s.join(',') + ')').join(',') + ')';
        if (flat) {
          bar.children[0].textContent = panel.flat.replace('\n', ' ');
          bar.children[2].textContent = '';
        }
        const cells = u => {
          const ctx = u.ctx;
          ctx.save();
          ctx.beginPath();
          ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
          ctx.clip();
          for (const p of points) {
            const i = xs.indexOf(p.values[0]), j = ys.indexOf(p.values[1]);
            const x0 = u.valToPos(xe[i], 'x', true), x1 = u.valToPos(xe[i + 1], 'x', true);
            const y0 = u.valToPos(ye[j], 'y', true), y1 = u.valToPos(ye[j + 1], 'y', true);
            const v = p.values[column];
            ctx.fillStyle = !Number.isFinite(v) ? '#d9d9d9'
              : flat ? data.flatColour : colour(hi > lo ? (v - lo) / (hi - lo) : 0.5);
            ctx.fillRect(x0, y1, x1 - x0 + 0.5, y0 - y1 + 0.5);
            if (p.flags.length) {  // a flagged point is crossed out
              ctx.strokeStyle = '#000';
              ctx.beginPath();
              ctx.moveTo(x0, y0); ctx.lineTo(x1, y1); ctx.moveTo(x0, y1); ctx.lineTo(x1, y0);
              ctx.stroke();
            }
          }
          ctx.restore();
        };
        page.charts.push(new uPlot({
          width: Math.min(width(), 720), height: 420,
          scales: {x: {time: false, range: [xe[0], xe[xe.length - 1]], ...logDistribution(axes[0].log)},
            y: {range: [ye[0], ye[ye.length - 1]], ...logDistribution(axes[1].log)}},
          // A tick at each swept value (to four digits), under the middle of
          // its cells; on a log axis too, where uPlot would label only some.
          axes: [{label: axes[0].label, splits: () => xs, filter: (u, v) => v, values: tickText},
            {label: axes[1].label, size: 72, splits: () => ys, filter: (u, v) => v, values: tickText}],
          series: [{}, {paths: () => null, points: {show: false}}],
          legend: {show: false},
          cursor: {drag: {x: false, y: false}, points: {show: false}},
          hooks: {draw: [cells, drawn], setCursor: [u => { const p = nearest(u, place); if (p) show(p); }]},
        }, [[xe[0], xe[xe.length - 1]], [ye[0], ye[ye.length - 1]]], box));
        box.appendChild(bar);
      }
    }
    finish();
    return page;
  }

  return {runScope, sweepScope, shortest, gText, Signal};
})();

// This page: the data simhost wrote into #simhost-data, drawn into its
// elements; nothing where there is none.
(function () {
  const own = document.getElementById('simhost-data');
  if (!own) return;  // another page holding the scope (the design page)
  const data = JSON.parse(own.textContent);
  const toolbar = document.createElement('span');
  document.querySelector('header h1').after(toolbar);
  const root = {panels: document.getElementById('panels'), toolbar,
    subtitle: document.getElementById('subtitle'), help: document.getElementById('help')};
  window.simhostScope = data.kind === 'run' ? SimhostScope.runScope(data, root)
                                            : SimhostScope.sweepScope(data, root);
})();
