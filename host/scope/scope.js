// The page of `simhost --plot X.html`: reads the data simhost wrote into
// #simhost-data and draws it with uPlot (embedded before this script), one
// chart per panel. A run's charts share their time axis: zooming or panning
// one moves all, and their cursors move together.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('simhost-data').textContent);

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

  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // One signal of a run, as simhost encoded it (scope_page.h): doubles or
  // floats, little-endian, one per step or one per run of equal values.
  class Signal {
    constructor(encoded, steps) {
      this.steps = steps;
      this.width = encoded.type === 'f32' ? 4 : 8;
      this.bytes = bytesOf(encoded.values);
      const view = new DataView(this.bytes.buffer);
      const count = this.bytes.length / this.width;
      this.values = new Float64Array(count);
      for (let k = 0; k < count; k++) {
        this.values[k] = this.width === 4 ? view.getFloat32(4 * k, true) : view.getFloat64(8 * k, true);
      }
      this.starts = null;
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
    // Every step, times `scale`, for drawing: an array with null (a gap)
    // where the value is not finite.
    drawn(scale) {
      const out = new Float64Array(this.steps);
      let finite = true;
      if (this.starts) {
        for (let k = 0; k < this.starts.length; k++) {
          const end = k + 1 < this.starts.length ? this.starts[k + 1] : this.steps;
          out.fill(this.values[k] * scale, this.starts[k], end);
        }
      } else {
        for (let i = 0; i < this.steps; i++) out[i] = this.values[i] * scale;
      }
      for (let i = 0; i < this.steps && finite; i++) finite = Number.isFinite(out[i]);
      return finite ? out : Array.from(out, v => (Number.isFinite(v) ? v : null));
    }
  }

  const page = {ready: false, charts: [], firstDrawMs: null, format: shortest};
  window.simhostScope = page;
  document.getElementById('subtitle').textContent = data.subtitle;
  const main = document.getElementById('panels');
  const width = () => Math.max(400, main.clientWidth);

  // Counts the charts' draws, so that a caller (the test, the benchmark)
  // can wait for all of them after a change.
  let pendingDraws = null;
  function checkReady() {
    if (!page.ready && page.built && page.charts.every(c => c.simhostDrawn)) {
      page.firstDrawMs = performance.now();  // since the navigation started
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
  // chart has drawn again.
  page.timed = function (change) {
    return new Promise(resolve => {
      pendingDraws = {left: new Set(page.charts), started: performance.now(), resolve};
      change();
    });
  };

  function chartBox(title) {
    const box = document.createElement('section');
    box.className = 'panel';
    const h = document.createElement('h2');
    h.textContent = title;
    box.appendChild(h);
    main.appendChild(box);
    return box;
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

  window.addEventListener('resize', () => {
    for (const u of page.charts) u.setSize({width: width(), height: u.height});
  });

  if (data.kind === 'run') runPage(); else sweepPage();
  page.built = true;
  checkReady();

  function runPage() {
    const n = data.steps;
    const signals = {};
    for (const [name, encoded] of Object.entries(data.signals)) signals[name] = new Signal(encoded, n);
    const time = new Float64Array(n);
    for (let i = 0; i < n; i++) time[i] = data.start + i * data.step;  // as simhost computes it
    const first = time[0], last = time[n - 1];
    page.steps = n;
    page.time = i => time[i];
    page.signal = name => signals[name];
    document.getElementById('help').textContent =
      'Drag across a panel or turn the wheel to zoom, Shift+wheel to pan, double-click for the ' +
      'whole run; every panel follows. Click a name in a legend to hide or show that signal.';

    const peak = data.carrierPeak >= 1 ? data.carrierPeak : 1;
    const panels = [
      {title: 'Output voltage', unit: 'V', series: [
        {name: 'vref', label: 'vref', stroke: '#9e9e9e', width: 1.5},
        {name: 'vc', label: 'vc', stroke: '#1f77b4', width: 1.2}]},
      {title: 'Inductor current', unit: 'A', series: [
        {name: 'ui', label: 'ui (drawn × ' + data.currentBase + ' A)', stroke: 'rgba(0,0,0,0.5)',
          scale: data.currentBase},
        {name: 'iL', label: 'iL', stroke: '#d62728'}]},
      {title: 'Modulation signal', unit: 'uk', series: [
        {name: 'uk', label: 'uk (out[0])', stroke: '#2ca02c', stepped: true}]},
      {title: 'uk against the carrier: the bridge and the sampling instants',
        unit: 'uk, carrier', range: [-1.15, 1.15],
        right: {label: 'counter (out[4])', range: [-0.075 * peak, 1.075 * peak]},
        // The sampling instants first, under the rest: over a whole run
        // they are a band.
        series: [
          {name: 'muestra', label: 'sampling (out[5])', stroke: '#9467bd', width: 2, right: true,
            impulses: true},
          {name: 'bridge', label: 'bridge / Vdc', stroke: '#ff7f0e', stepped: true},
          {name: 'contador', label: 'counter (out[4])', stroke: '#7f7f7f', right: true},
          {name: 'uk', label: 'uk', stroke: '#2ca02c', width: 2, stepped: true}]},
    ];
    if (signals.vdc && !signals.vdc.constant()) {
      panels.push({title: 'DC link voltage', unit: 'V', series: [
        {name: 'vdc', label: 'vdc (in[3])', stroke: '#8c564b'}]});
    }

    // A held signal is drawn in steps; where the window holds more steps
    // than the chart has pixels, as lines, whose min and max per pixel column
    // draw the same band far faster.
    const steps = uPlot.paths.stepped({align: 1}), lines = uPlot.paths.linear();
    const stepped = (u, si, i0, i1) => (i1 - i0 > u.bbox.width ? lines : steps)(u, si, i0, i1);
    const timeText = i => shortest(time[i]) + ' s (step ' + i + ')';
    // As many decimals as the ticks' spacing needs, and no more: zoomed into
    // a carrier period late in the run, ticks differ in the fifth decimal.
    const timeTicks = (u, splits, axis, space, increment) => {
      const decimals = Math.min(15, Math.max(0, Math.ceil(-Math.log10(increment) - 1e-9)));
      return splits.map(v => v.toFixed(decimals));
    };
    // A chart's x window follows any other's: the hook runs after each
    // change, and a chart already there is left alone, which ends the chain.
    function follow(u, key) {
      if (key !== 'x') return;
      const {min, max} = u.scales.x;
      for (const c of page.charts) {
        if (c !== u && (c.scales.x.min !== min || c.scales.x.max !== max)) c.setScale('x', {min, max});
      }
    }
    function marks(u) {
      if (!data.marks.length) return;
      const ctx = u.ctx, {left, top, width: w, height: h} = u.bbox;
      const px = window.devicePixelRatio || 1;
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, top, w, h);
      ctx.clip();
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
      ctx.restore();
    }
    function wheel(u) {
      u.over.addEventListener('wheel', e => {
        e.preventDefault();
        const {min, max} = u.scales.x;
        const span = max - min;
        let from, to;
        if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
          const shift = Math.sign(e.shiftKey ? e.deltaY || e.deltaX : e.deltaX) * span * 0.1;
          from = Math.min(Math.max(min + shift, first), last - span);
          to = from + span;
        } else {
          const at = u.posToVal(e.clientX - u.over.getBoundingClientRect().left, 'x');
          const wanted = Math.min(Math.max(span * (e.deltaY < 0 ? 0.75 : 1 / 0.75), 4 * data.step),
                                  last - first);
          from = Math.max(first, at - (at - min) * wanted / span);
          to = Math.min(last, from + wanted);
          from = Math.max(first, to - wanted);
        }
        u.setScale('x', {min: from, max: to});
      }, {passive: false});
    }

    const started = performance.now();
    for (const panel of panels) {
      const box = chartBox(panel.title + ', ' + panel.unit);
      const series = [{label: 'time', value: (u, v, si, i) => (i == null ? '–' : timeText(i))}];
      const columns = [time];
      for (const s of panel.series) {
        const signal = signals[s.name];
        if (!signal) continue;
        const scale = s.right ? 'counter' : 'y';
        series.push({
          label: s.label, stroke: s.stroke, width: s.width || 1, scale,
          paths: s.impulses ? impulses(scale) : s.stepped ? stepped : undefined,
          points: s.impulses ? {show: false} : undefined,
          value: (u, v, si, i) => (i == null ? '–' : signal.text(i)),
        });
        columns.push(signal.drawn(s.scale || 1));
      }
      const axes = [{label: 'time, s', values: timeTicks, space: 90}, {label: panel.unit, size: 64}];
      // A run of one step still spans that step.
      const xRange = (u, min, max) => (min === max ? [min, min + data.step] : [min, max]);
      const scales = {x: {time: false, range: xRange}, y: panel.range ? {range: panel.range} : {}};
      // Every chart keeps room for a right axis, so that their time axes
      // line up.
      if (panel.right) {
        scales.counter = {range: panel.right.range};
        axes.push({scale: 'counter', side: 1, label: panel.right.label, size: 64, grid: {show: false}});
      } else {
        axes.push({side: 1, size: 64, grid: {show: false}, ticks: {show: false},
          values: (u, splits) => splits.map(() => '')});
      }
      page.charts.push(new uPlot({
        width: width(), height: 240, series, axes, scales,
        cursor: {sync: {key: 'simhost-run', setSeries: false}, drag: {x: true, y: false}},
        hooks: {setScale: [follow], draw: [marks, drawn]},
        plugins: [{hooks: {init: wheel}}],
      }, columns, box));
    }
    page.buildMs = performance.now() - started;
    // The x window of every chart (the first chart's change reaches all).
    page.setWindow = (min, max) => page.charts[0].setScale('x', {min, max});
    page.wholeRun = () => page.setWindow(first, last);
  }

  function sweepPage() {
    const axes = data.axes;
    const columns = data.columns;
    const readout = document.createElement('pre');
    readout.id = 'readout';
    readout.textContent = 'Move the cursor over a point to read its row of the table.';
    document.getElementById('help').textContent =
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

    if (data.picture === 'bode') {
      const axis = {label: axes[0].label};
      const joined = uPlot.join([
        [data.prediction.map(p => p[0]), data.prediction.map(p => p[1]), data.prediction.map(p => p[2])],
        [data.simulated.map(p => p[0]), data.simulated.map(p => p[1]), data.simulated.map(p => p[2])],
      ]);
      const place = p => [p.values[0], null];
      for (const [title, unit, pred, sim] of [
        ['Gain of the closed loop, vc over the reference', 'dB', 1, 3],
        ['Phase of vc against the reference', 'degrees', 2, 4]]) {
        const box = chartBox(title + ', ' + unit);
        page.charts.push(new uPlot({
          width: width(), height: 320,
          scales: {x: {time: false, ...logDistribution(data.simulated[0] && data.simulated[0][0] > 0)}},
          axes: [axis, {label: unit, size: 64}],
          series: [{label: 'frequency, Hz'},
            {label: 'prediction: the sampled loop', stroke: '#d62728', width: 2, spanGaps: true},
            {label: 'simulated', stroke: '#1f77b4', paths: () => null,
              points: {show: true, size: 8, fill: '#1f77b4'}}],
          cursor: {sync: {key: 'simhost-sweep', setSeries: false}, drag: {x: true, y: false}},
          hooks: {setCursor: [u => { const p = nearest(u, place); if (p) show(p); }], draw: [drawn]},
        }, [joined[0], joined[pred], joined[sim]], box));
      }
    } else if (data.picture === 'figures') {
      const sorted = [...points].sort((a, b) => a.values[0] - b.values[0]);
      const xs = sorted.map(p => p.values[0]);
      const place = p => [p.values[0], null];
      data.panels.forEach((panel, k) => {
        const box = chartBox(panel.title + (panel.unit ? ', ' + panel.unit : ''));
        const ys = sorted.map(p => { const v = p.values[figureColumn(k)];
          return Number.isFinite(v) ? v : null; });
        page.charts.push(new uPlot({
          width: width(), height: 220,
          scales: {x: {time: false, ...logDistribution(axes[0].log)}},
          axes: [{label: axes[0].label}, {label: panel.unit, size: 64}],
          series: [{label: axes[0].name, value: (u, v, si, i) => (i == null ? '–' : sorted[i].row[0])},
            {label: columns[figureColumn(k)], stroke: '#1f77b4', width: 1.5, points: {show: true, size: 6},
              value: (u, v, si, i) => (i == null ? '–' : sorted[i].row[figureColumn(k)])}],
          cursor: {sync: {key: 'simhost-sweep', setSeries: false}, drag: {x: true, y: false}},
          hooks: {setCursor: [u => { const p = nearest(u, place); if (p) show(p); }], draw: [drawn]},
        }, [xs, ys], box));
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
  }

  // Heat maps of four figures over the two swept names: each point a cell
  // reaching halfway to its neighbours (in the log of a log axis).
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
    // Perceptually even, dark blue through green to yellow.
    const stops = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
    const colour = q => {
      const x = Math.min(Math.max(q, 0), 1) * (stops.length - 1), i = Math.min(Math.floor(x), stops.length - 2);
      const c = stops[i].map((v, k) => Math.round(v + (stops[i + 1][k] - v) * (x - i)));
      return 'rgb(' + c.join(',') + ')';
    };
    const place = p => [p.values[0], p.values[1]];
    const tickText = (u, splits) => splits.map(v => (v == null ? '' : String(+v.toPrecision(4))));
    const shown = [0, 1, 2, 4];  // amplitude ratio, phase lag, THD, peak iL
    for (const k of shown) {
      const panel = data.panels[k];
      const column = axes.length + k;
      const finite = points.map(p => p.values[column]).filter(Number.isFinite);
      const lo = Math.min(...finite), hi = Math.max(...finite);
      const box = chartBox(panel.title + (panel.unit ? ', ' + panel.unit : ''));
      const bar = document.createElement('div');
      bar.className = 'colour-bar';
      bar.innerHTML = '<span></span><i></i><span></span>';
      bar.children[0].textContent = finite.length ? String(+lo.toPrecision(4)) : 'no figures';
      bar.children[2].textContent = finite.length ? String(+hi.toPrecision(4)) : '';
      bar.children[1].style.background = 'linear-gradient(to right,' +
        stops.map(s => 'rgb(' + s.join(',') + ')').join(',') + ')';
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
          ctx.fillStyle = Number.isFinite(v) ? colour(hi > lo ? (v - lo) / (hi - lo) : 0.5) : '#d9d9d9';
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
})();
