// simhost's HTML pages in a real browser (Debian's chromium, headless):
// they load offline with no error and no request, have the panels and
// signals they should, zoom together, show each step of a carrier period,
// and read at the cursor the values the CSV holds.
//   node host/scope/tests/page_test.mjs SIMHOST
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openPage } from './browser.mjs';

const simhost = process.argv[2];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'simhost-page-'));
let browser;
before(async () => { browser = await launch(); });
after(async () => {
  await browser.close();
  fs.rmSync(scratch, {recursive: true, force: true});
});

function run(...args) {
  return execFileSync(simhost, args, {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
}

// A CSV's header and rows; a field in double quotes may hold commas (the
// sweep table's why column).
function csvFields(line) {
  const out = [];
  for (let i = 0; i <= line.length;) {
    if (line[i] === '"') {
      let f = '', j = i + 1;
      for (; j < line.length; j++) {
        if (line[j] !== '"') f += line[j];
        else if (line[j + 1] === '"') f += line[++j];
        else break;
      }
      out.push(f);
      i = j + 2;  // past the closing quote and the comma
    } else {
      const end = line.indexOf(',', i) < 0 ? line.length : line.indexOf(',', i);
      out.push(line.slice(i, end));
      i = end + 1;
    }
  }
  return out;
}

function readCsv(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  return {header: csvFields(lines[0]), rows: lines.slice(1).map(csvFields)};
}

// Every chart's x window, its title and its legend as the user reads it:
// [{title, min, max, legend: {label: value}}].
function charts(page) {
  return page.evaluate(() => window.simhostScope.charts.map(u => ({
    title: u.root.parentElement.querySelector('h2').textContent,
    min: u.scales.x.min, max: u.scales.x.max,
    legend: Object.fromEntries([...u.root.querySelectorAll('.u-series')].map(
      e => [e.querySelector('.u-label').textContent, e.querySelector('.u-value').textContent])),
  })));
}

// The page position of time t in chart c's plot area, at its vertical middle.
function where(page, c, t) {
  return page.evaluate(([c, t]) => {
    const u = window.simhostScope.charts[c], box = u.over.getBoundingClientRect();
    return {x: box.left + u.valToPos(t, 'x'), y: box.top + box.height / 2};
  }, [c, t]);
}

describe('the page of a closed-loop run with a load and a bus step', () => {
  const html = path.join(scratch, 'run.html'), csv = path.join(scratch, 'run.csv');
  let opened, table;
  before(async () => {
    run('--load-step', '0.1:24', '--vdc-step', '0.15:380', '--output-interval', '0',
        '--output-file', csv, '--plot', html);
    table = readCsv(csv);
    opened = await openPage(browser, html);
  });

  test('loads offline with no error and asks for nothing', () => {
    assert.deepEqual(opened.problems, []);
    assert.deepEqual(opened.requests, []);
  });

  test('has the PNG panels, the link voltage and every signal', async () => {
    const c = await charts(opened.page);
    assert.deepEqual(c.map(x => x.title), [
      'Output voltage, V', 'Inductor current, A', 'Modulation signal, uk',
      'uk against the carrier: the bridge and the sampling instants, uk, carrier',
      'DC link voltage, V']);
    assert.deepEqual(c.map(x => Object.keys(x.legend)), [
      ['time', 'vref', 'vc'], ['time', 'ui x 20 A', 'iL'], ['time', 'uk (out[0])'],
      ['time', 'sampling (out[5])', 'bridge / Vdc', 'bridge / Vdc, mean of each carrier period',
        'counter (out[4])', 'uk'],
      ['time', 'vdc (in[3])']]);
    const steps = await opened.page.evaluate(() => window.simhostScope.steps);
    assert.equal(steps, table.rows.length);
    const marks = await opened.page.evaluate(
      () => JSON.parse(document.getElementById('simhost-data').textContent).marks);
    assert.deepEqual(marks, [{time: 0.1, label: 'R 24 ohm'}, {time: 0.15, label: 'Vdc 380 V'}]);
  });

  test('a drag in one panel, the wheel in another and a double-click move all panels', async () => {
    const {page} = opened;
    const from = await where(page, 1, 0.05), to = await where(page, 1, 0.15);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, {steps: 5});
    await page.mouse.up();
    let c = await charts(page);
    assert.ok(Math.abs(c[0].min - 0.05) < 1e-3 && Math.abs(c[0].max - 0.15) < 1e-3,
              `dragged to ${c[0].min} .. ${c[0].max}`);
    for (const x of c) assert.deepEqual([x.min, x.max], [c[0].min, c[0].max], x.title);

    const centre = await where(page, 3, 0.1);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(w => window.simhostScope.charts[0].scales.x.max -
                               window.simhostScope.charts[0].scales.x.min < w, 0.099);
    c = await charts(page);
    for (const x of c) assert.deepEqual([x.min, x.max], [c[0].min, c[0].max], x.title);

    const any = await where(page, 2, 0.1);
    await page.mouse.dblclick(any.x, any.y);
    c = await charts(page);
    for (const x of c) assert.deepEqual([x.min, x.max], [0, 0.19999999999999998], x.title);
  });

  test('one carrier period shows each step, and the cursor reads the CSV at a step', async () => {
    const {page} = opened;
    // Step 184950 (0.18495 s) and the carrier period around it.
    const k = 184950;
    const row = table.rows[k];
    const column = name => row[table.header.indexOf(name)];
    await page.evaluate(() => window.simhostScope.setWindow(0.1849, 0.185));
    const shown = await page.evaluate(() => window.simhostScope.charts.map(u => {
      const xs = u.data[0];
      let first = 0;
      while (xs[first] < u.scales.x.min) first++;
      let last = first;
      while (last + 1 < xs.length && xs[last + 1] <= u.scales.x.max) last++;
      return {steps: last - first + 1, pixels: u.valToPos(xs[first + 1], 'x') - u.valToPos(xs[first], 'x')};
    }));
    for (const s of shown) {
      // 0.1849 s is a hair above step 184900's time: steps 184901 .. 185000.
      assert.ok(s.steps === 100 || s.steps === 101, `${s.steps} steps in one carrier period`);
      assert.ok(s.pixels > 5, `steps ${s.pixels} px apart`);
    }
    const at = await where(page, 3, Number(column('time')));
    await page.mouse.move(at.x, at.y);
    const c = await charts(page);
    const expected = [
      {time: `${column('time')} s (step ${k})`, vref: column('vref'), vc: column('vc')},
      // ui drawn in amperes, its per-unit value (the CSV's) beside it.
      {time: `${column('time')} s (step ${k})`,
        'ui x 20 A': `${String(Number(column('ui')) * 20)} A (${column('ui')} pu)`, iL: column('iL')},
      {time: `${column('time')} s (step ${k})`, 'uk (out[0])': column('uk')},
      {time: `${column('time')} s (step ${k})`, 'sampling (out[5])': column('muestra'),
        'counter (out[4])': column('contador'), uk: column('uk')},
      {time: `${column('time')} s (step ${k})`, 'vdc (in[3])': column('vdc')},
    ];
    c.forEach((chart, i) => {
      for (const [label, value] of Object.entries(expected[i])) {
        assert.equal(chart.legend[label], value, `${chart.title}: ${label}`);
      }
    });
    assert.ok(['1', '-1'].includes(c[3].legend['bridge / Vdc']));
  });

  test('a signal switched off in its legend is no longer drawn', async () => {
    const {page} = opened;
    await page.locator('.u-legend .u-series', {hasText: /^vc/}).first().locator('.u-label').click();
    assert.equal(await page.evaluate(() => window.simhostScope.charts[0].series[2].show), false);
  });
});

// The page as a scope, at 1600 x 1000 as a user opens it: one plot box for
// every time panel, panel 4 drawn as far as it resolves, zoom that a click
// leaves alone and Back undoes, y zoom per panel, measurement cursors, the
// spectrum, the run's figures, export, and panels that fit the window.
describe('the page as a scope', () => {
  const html = path.join(scratch, 'scope.html'), csv = path.join(scratch, 'scope.csv');
  let opened, table, summary;
  const viewport = {width: 1600, height: 1000};
  before(async () => {
    summary = run('--load-step', '0.1:24', '--vdc-step', '0.15:380', '--output-interval', '0',
                  '--output-file', csv, '--plot', html).trim().split('\n');
    table = readCsv(csv);
    opened = await openPage(browser, html, viewport);
  });
  after(async () => { await opened.context.close(); });
  const state = () => opened.page.evaluate(() => {
    const s = window.simhostScope;
    return {min: s.charts[0].scales.x.min, max: s.charts[0].scales.x.max,
      y: s.charts.map(u => [u.scales.y.min, u.scales.y.max]), held: s.charts.map(u => (s.heldY ? s.heldY(u) : null)),
      windows: s.charts.filter(u => !u.simhostFolded).map(u => [u.scales.x.min, u.scales.x.max])};
  });
  const whole = [0, 0.19999999999999998];
  const reset = () => opened.page.evaluate(() => {
    const s = window.simhostScope;
    s.wholeRun();
    if (s.placeCursor) {
      s.placeCursor('a', null);
      s.placeCursor('b', null);
    }
  });
  const column = name => table.header.indexOf(name);

  test('every time panel has the same plot box, and the cursor stands at the same x in each', async () => {
    const {page} = opened;
    const boxes = () => page.evaluate(() => window.simhostScope.charts.map(u => {
      const r = u.over.getBoundingClientRect();
      return {left: r.left, width: r.width, title: u.root.parentElement.querySelector('h2').textContent};
    }));
    const same = list => {
      for (const b of list) assert.deepEqual([b.left, b.width], [list[0].left, list[0].width], b.title);
    };
    same(await boxes());
    const at = await where(page, 0, 0.1234);
    await page.mouse.move(at.x, at.y);
    const xs = await page.evaluate(() => window.simhostScope.charts.map(
      u => u.over.getBoundingClientRect().left + u.cursor.left));
    for (const x of xs) assert.ok(Math.abs(x - at.x) < 1, `cursor at ${xs.join(', ')} for ${at.x}`);
    // The folded panel of rd and e too, once unfolded.
    const rd = page.locator('h2', {hasText: 'Ramped reference and voltage error'});
    await rd.click();
    const all = await boxes();
    assert.equal(all.length, 6);
    same(all);
    await rd.click();
  });

  test('panel 4 draws the carrier, the bridge and the sampling only where a carrier period resolves', async () => {
    const {page} = opened;
    await reset();
    // Which of panel 4's series draw anything in the window, and its note.
    const drawn = () => page.evaluate(() => {
      const u = window.simhostScope.charts[3];
      const [i0, i1] = u.series[0].idxs;
      return {note: u.root.parentElement.querySelector('.note').textContent,
        series: Object.fromEntries(u.series.slice(1).map((s, k) => [s.label, s.paths(u, k + 1, i0, i1) != null]))};
    });
    // The whole run: 2000 carrier periods on 1380 pixels.
    let d = await drawn();
    assert.deepEqual(d.series, {'sampling (out[5])': false, 'bridge / Vdc': false,
      'bridge / Vdc, mean of each carrier period': true, 'counter (out[4])': false, uk: true});
    assert.match(d.note, /carrier, bridge and sampling not drawn/);
    // One reference period: 200 carrier periods, 7 px each.
    await page.evaluate(() => window.simhostScope.setWindow(0.16, 0.18));
    d = await drawn();
    assert.deepEqual(d.series, {'sampling (out[5])': true, 'bridge / Vdc': true,
      'bridge / Vdc, mean of each carrier period': false, 'counter (out[4])': true, uk: true});
    assert.equal(d.note, '');
    // The mean over the carrier period of steps 160000 .. 160099, worked
    // from the CSV's bridge column... which the CSV has not: the bridge is
    // the page's own. Its mean lies between -1 and 1 and follows uk.
    const mean = await page.evaluate(() => window.simhostScope.signal('bridgeMean').at(160050));
    assert.ok(mean >= -1 && mean <= 1, String(mean));
  });

  test('a click does not zoom, Back and Backspace step back one zoom level at a time', async () => {
    const {page} = opened;
    await reset();
    let s = await state();
    assert.deepEqual([s.min, s.max], whole);
    // A press that slips 5 px before its release.
    const a = await where(page, 0, 0.05);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x + 5, a.y, {steps: 3});
    await page.mouse.up();
    s = await state();
    assert.deepEqual([s.min, s.max], whole, 'a click zoomed');
    // Two drags, then back twice: first the Back button, then Backspace.
    const drag = async (c, t0, t1) => {
      const p = await where(page, c, t0), q = await where(page, c, t1);
      await page.mouse.move(p.x, p.y);
      await page.mouse.down();
      await page.mouse.move(q.x, q.y, {steps: 5});
      await page.mouse.up();
      return state();
    };
    const first = await drag(1, 0.05, 0.15);
    const second = await drag(2, 0.08, 0.1);
    assert.ok(second.max - second.min < first.max - first.min);
    await page.getByRole('button', {name: 'Back'}).click();
    s = await state();
    assert.deepEqual([s.min, s.max], [first.min, first.max]);
    await page.keyboard.press('Backspace');
    s = await state();
    assert.deepEqual([s.min, s.max], whole);
    for (const w of s.windows) assert.deepEqual(w, whole);
  });

  test('Ctrl+drag and the wheel over its axis zoom one panel\'s y axis, reset with the x axis', async () => {
    const {page} = opened;
    await reset();
    const s0 = await state();
    // Ctrl+drag over the middle half of panel 1's height.
    const box = await page.evaluate(() => {
      const r = window.simhostScope.charts[0].over.getBoundingClientRect();
      return {x: r.left + r.width / 2, top: r.top, height: r.height};
    });
    await page.keyboard.down('Control');
    await page.mouse.move(box.x, box.top + box.height * 0.25);
    await page.mouse.down();
    await page.mouse.move(box.x, box.top + box.height * 0.75, {steps: 4});
    await page.mouse.up();
    await page.keyboard.up('Control');
    let s = await state();
    assert.deepEqual([s.min, s.max], whole, 'Ctrl+drag moved the time axis');
    // The band's values: a quarter of the span in from each end.
    const [lo, hi] = s0.y[0], span = hi - lo;
    assert.ok(Math.abs(s.y[0][0] - (lo + span * 0.25)) < span * 0.02, `${s.y[0]} of ${s0.y[0]}`);
    assert.ok(Math.abs(s.y[0][1] - (hi - span * 0.25)) < span * 0.02, `${s.y[0]} of ${s0.y[0]}`);
    for (let c = 1; c < s.y.length; c++) assert.deepEqual(s.y[c], s0.y[c], `panel ${c + 1} zoomed too`);
    // Zooming the time axis keeps the y range set by hand.
    await page.evaluate(() => window.simhostScope.setWindow(0.1, 0.12));
    s = await state();
    assert.deepEqual(s.held[0], s.y[0]);
    // The wheel over panel 3's y axis zooms its y axis in.
    const axis = await page.evaluate(() => {
      const r = window.simhostScope.charts[2].axes[1]._el.getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};
    });
    const before3 = s.y[2];
    await page.mouse.move(axis.x, axis.y);
    await page.mouse.wheel(0, -100);
    s = await state();
    assert.ok(s.y[2][1] - s.y[2][0] < before3[1] - before3[0], `${s.y[2]} against ${before3}`);
    // A double-click returns to the whole run with every y axis on its data.
    const any = await where(page, 1, 0.11);
    await page.mouse.dblclick(any.x, any.y);
    s = await state();
    assert.deepEqual([s.min, s.max], whole);
    assert.deepEqual(s.held, s.held.map(() => null));
    assert.deepEqual(s.y, s0.y);
  });

  test('the arrow keys pan the time axis by a tenth of the window', async () => {
    const {page} = opened;
    await reset();
    await page.evaluate(() => window.simhostScope.setWindow(0.1, 0.12));
    await page.keyboard.press('ArrowRight');
    let s = await state();
    assert.ok(Math.abs(s.min - 0.102) < 1e-12 && Math.abs(s.max - 0.122) < 1e-12, `${s.min} .. ${s.max}`);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    s = await state();
    assert.ok(Math.abs(s.min - 0.098) < 1e-12 && Math.abs(s.max - 0.118) < 1e-12, `${s.min} .. ${s.max}`);
  });

  test('cursors A and B read the CSV\'s rows, their difference, Δt, 1/Δt and the window\'s statistics', async () => {
    const {page} = opened;
    await reset();
    // One carrier period, 14 px a step, so that a click lands on a step.
    await page.evaluate(() => window.simhostScope.setWindow(0.1849, 0.185));
    // Steps 184912 and 184987: a click on one, then a Shift+click on the other.
    const [ka, kb] = [184912, 184987];
    const ta = Number(table.rows[ka][0]), tb = Number(table.rows[kb][0]);
    const pa = await where(page, 2, ta), pb = await where(page, 2, tb);
    await page.mouse.click(pa.x, pa.y);
    await page.keyboard.down('Shift');
    await page.mouse.click(pb.x, pb.y);
    await page.keyboard.up('Shift');
    const m = await page.evaluate(() => window.simhostScope.measurement());
    assert.deepEqual([m.a, m.b], [ka, kb]);
    assert.equal(Number(m.dt), tb - ta);
    assert.equal(Number(m.rate), 1 / (tb - ta));
    const names = m.rows.map(r => r.name);
    for (const name of ['vref', 'vc', 'ui', 'iL', 'uk', 'contador', 'muestra', 'vdc']) {
      assert.ok(names.includes(name), `${name} missing from ${names}`);
    }
    for (const r of m.rows) {
      const j = column(r.name);
      if (j < 0) continue;  // the bridge: no column
      const values = table.rows.slice(ka, kb + 1).map(row => Number(row[j]));
      assert.equal(r.a, table.rows[ka][j], `${r.name} at A`);
      assert.equal(r.b, table.rows[kb][j], `${r.name} at B`);
      assert.equal(Number(r.difference), Number(table.rows[kb][j]) - Number(table.rows[ka][j]), r.name);
      const mean = values.reduce((x, y) => x + y, 0) / values.length;
      const rms = Math.sqrt(values.reduce((x, y) => x + y * y, 0) / values.length);
      const close = (x, y) => Math.abs(x - y) <= 1e-12 * Math.max(1, Math.abs(y));
      assert.ok(close(Number(r.mean), mean), `${r.name}: mean ${r.mean}, ${mean}`);
      assert.ok(close(Number(r.rms), rms), `${r.name}: RMS ${r.rms}, ${rms}`);
      assert.equal(Number(r.min), Math.min(...values), r.name);
      assert.equal(Number(r.max), Math.max(...values), r.name);
    }
    // The readout shows them.
    const text = await page.locator('#measure').textContent();
    assert.ok(text.includes('Δt = ' + m.dt + ' s') && text.includes('1/Δt = ' + m.rate + ' Hz'), text);
  });

  test('the spectrum of the whole run gives the summary\'s window and THD', async () => {
    const {page} = opened;
    await reset();
    await page.locator('h2', {hasText: 'Spectrum of vc and iL'}).click();
    await page.waitForFunction(() => window.simhostScope.spectrum.result);
    const r = await page.evaluate(() => {
      const x = window.simhostScope.spectrum.result;
      return {first: x.first, count: x.count, periods: x.periods, vc: x.vc, fft5: x.av[4]};
    });
    const text = await page.locator('.spectrum-text').textContent();
    const said = l => l.trim().replace(/\s+/g, ' ');
    const thd = summary.find(l => l.trim().startsWith('vc THD'));
    assert.ok(text.split('\n').includes(said(thd)), `${text} against ${thd}`);
    // The summary's window: "last 5 reference periods, 0.100001 s to 0.2 s".
    const windowLine = summary.find(l => l.startsWith('last 5 reference periods'));
    assert.ok(text.includes(windowLine.match(/([\d.e+-]+ s to [\d.e+-]+ s)/)[1]), text);
    assert.deepEqual([r.first, r.count, r.periods], [100001, 100000, 5]);
    // Over five periods the fundamental is the FFT's fifth bin.
    assert.ok(Math.abs(r.fft5 - r.vc[1]) < 1e-9 * r.vc[1], `${r.fft5} against ${r.vc[1]}`);
    assert.equal(r.vc.length, 51);
    await page.locator('h2', {hasText: 'Spectrum of vc and iL'}).click();
  });

  test('the run\'s figures stand at the top as the summary prints them, rd and e in a panel off by default', async () => {
    const {page} = opened;
    await reset();
    const lines = (await page.locator('#figures').textContent()).split('\n');
    const kept = summary.filter(l => !/^(wall time|steps per second|output|plot) /.test(l));
    assert.deepEqual(lines, kept);
    assert.ok(lines.some(l => l.includes('vc THD')) && lines.some(l => l.includes('peak iL')));
    const folded = await page.locator('section.panel', {hasText: 'Ramped reference and voltage error'})
      .evaluate(e => e.classList.contains('folded'));
    assert.ok(folded);
    await page.locator('h2', {hasText: 'Ramped reference and voltage error'}).click();
    const k = 150123;
    await page.evaluate(() => window.simhostScope.setWindow(0.15, 0.1502));
    const at = await where(page, 5, Number(table.rows[k][0]));
    await page.mouse.move(at.x, at.y);
    const c = await charts(page);
    assert.equal(c[5].title, 'Ramped reference and voltage error, pu');
    assert.equal(c[5].legend['rd (out[2])'], table.rows[k][column('rd')]);
    assert.equal(c[5].legend['e (out[3])'], table.rows[k][column('e')]);
    await page.locator('h2', {hasText: 'Ramped reference and voltage error'}).click();
  });

  test('the CSV and the PNG of the window are exported with no request', async () => {
    const {page} = opened;
    await reset();
    await page.evaluate(() => window.simhostScope.setWindow(0.1849, 0.185));
    const [csvDownload] = await Promise.all([page.waitForEvent('download'),
      page.getByRole('button', {name: 'CSV'}).click()]);
    const exported = fs.readFileSync(await csvDownload.path(), 'utf8').trim().split('\n');
    const lines = fs.readFileSync(csv, 'utf8').trim().split('\n');
    // 0.1849 s is a hair above step 184900's time: steps 184901 .. 185000.
    assert.deepEqual(exported, [lines[0], ...lines.slice(1 + 184901, 1 + 185001)]);
    const [pngDownload] = await Promise.all([page.waitForEvent('download'),
      page.getByRole('button', {name: 'PNG'}).click()]);
    const png = fs.readFileSync(await pngDownload.path());
    assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
    const size = await page.evaluate(() => {
      const c = window.simhostScope.pngCanvas();
      return [c.width, c.height];
    });
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], size);
    assert.ok(size[1] > 5 * 105, `${size}`);
    assert.deepEqual(opened.requests, []);
    assert.deepEqual(opened.problems, []);
  });

  test('the panels share the window\'s height, and a folded one gives its share to the rest', async () => {
    const {page} = opened;
    await reset();
    const layout = () => page.evaluate(() => ({
      bottoms: [...document.querySelectorAll('section.panel:not(.folded)')].map(e => e.getBoundingClientRect().bottom),
      heights: window.simhostScope.charts.map(u => u.height), inner: window.innerHeight}));
    let l = await layout();
    assert.equal(l.bottoms.length, 5);
    for (const b of l.bottoms) assert.ok(b <= l.inner, `a panel ends at ${b} of ${l.inner}`);
    await page.locator('h2', {hasText: 'Inductor current'}).click();
    const folded = await layout();
    assert.equal(folded.bottoms.length, 4);
    for (const b of folded.bottoms) assert.ok(b <= l.inner, `a panel ends at ${b} of ${l.inner}`);
    assert.ok(folded.heights[0] > l.heights[0], `${folded.heights} against ${l.heights}`);
    await page.locator('h2', {hasText: 'Inductor current'}).click();
    l = await layout();
    assert.equal(l.bottoms.length, 5);
  });
});

// The summary's notes stand on the page as simhost prints them, and the
// spectrum says what it can: a window over the soft start gives the
// summary's THD of that window; a run that diverged, no spectrum at all.
describe('the figures and notes of runs that have them', () => {
  const cases = [
    {name: 'a window over the soft start', args: ['--stop-time', '0.12'], note: /overlaps the soft start/,
      spectrum: summary => summary.find(l => l.trim().startsWith('vc THD')).trim().replace(/\s+/g, ' ')},
    {name: 'a run that diverged', args: ['--model', 'average', '--inductance', '1e-6', '--stop-time', '0.02'],
      note: /^\(diverged at t = .*: no closed-loop figures\)$/,
      spectrum: () => /no spectrum, vc or iL is not a finite number at step \d+/},
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const html = path.join(scratch, 'notes.html');
      const summary = run(...c.args, '--output-file', path.join(scratch, 'notes.csv'), '--plot', html)
        .trim().split('\n');
      const opened = await openPage(browser, html, {width: 1600, height: 1000});
      assert.deepEqual(opened.problems, []);
      const lines = (await opened.page.locator('#figures').textContent()).split('\n');
      assert.deepEqual(lines, summary.filter(l => !/^(wall time|steps per second|output|plot) /.test(l)));
      assert.ok(lines.some(l => c.note.test(l)), lines.join('\n'));
      await opened.page.locator('h2', {hasText: 'Spectrum of vc and iL'}).click();
      await opened.page.waitForFunction(() => window.simhostScope.spectrum.result);
      const text = await opened.page.locator('.spectrum-text').textContent();
      const expected = c.spectrum(summary);
      if (typeof expected === 'string') assert.ok(text.split('\n').includes(expected), `${text} against ${expected}`);
      else assert.match(text, expected);
      await opened.context.close();
    });
  }
});

test('the page of a replay has no bridge, and every CSV value reads back', async () => {
  const recorded = path.join(scratch, 'recorded.csv'), html = path.join(scratch, 'replay.html');
  const csv = path.join(scratch, 'replay.csv');
  run('--stop-time', '0.01', '--output-interval', '0', '--output-file', recorded);
  run('--input-file', recorded, '--stop-time', '0.01', '--output-interval', '0',
      '--output-file', csv, '--plot', html);
  const opened = await openPage(browser, html);
  assert.deepEqual(opened.problems, []);
  assert.deepEqual(opened.requests, []);
  const labels = await opened.page.evaluate(
    () => window.simhostScope.charts[3].series.map(s => s.label));
  assert.ok(!labels.includes('bridge / Vdc'), labels.join());
  // Every value of every step, as the page would print it at the cursor.
  const table = readCsv(csv);
  const names = ['vref', 'vc', 'iL', 'vdc', 'uk', 'ui', 'contador', 'muestra'];
  const texts = await opened.page.evaluate(names => names.map(n => {
    const s = window.simhostScope.signal(n);
    return Array.from({length: s.steps}, (_, i) => s.text(i));
  }), names);
  names.forEach((n, j) => {
    assert.deepEqual(texts[j], table.rows.map(r => r[table.header.indexOf(n)]), n);
  });
  const times = await opened.page.evaluate(() => Array.from(
    {length: window.simhostScope.steps},
    (_, i) => window.simhostScope.format(window.simhostScope.time(i))));
  assert.deepEqual(times, table.rows.map(r => r[0]), 'time');
  await opened.context.close();
});

describe('the page of a sweep puts every point in its own place', () => {
  const cases = [
    {name: 'heat maps', sweep: ['--sweep', 'vdc=350:450:3', '--sweep', 'resistance=24:48:2'],
      charts: 4},
    {name: 'a Bode plot', sweep: ['--sweep', 'frequency=50:800:4:log'], charts: 2},
    {name: 'figures against one value', sweep: ['--sweep', 'amplitude=150:311:3'], charts: 5},
    // An inductance of 1 µH makes the average bridge's loop diverge: two
    // points without figures, flagged with the table's why.
    {name: 'heat maps of points without figures',
      sweep: ['--model', 'average', '--sweep', 'inductance=1e-6:1e-3:2',
              '--sweep', 'resistance=24:48:2'],
      charts: 4, flagged: 2},
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const html = path.join(scratch, 'sweep.html'), csv = path.join(scratch, 'sweep.csv');
      run(...c.sweep, '--output-file', csv, '--plot', html);
      const table = readCsv(csv);
      assert.equal(table.rows.filter(r => r[table.header.indexOf('why')]).length, c.flagged || 0);
      const opened = await openPage(browser, html);
      assert.deepEqual(opened.problems, []);
      assert.deepEqual(opened.requests, []);
      const count = await opened.page.evaluate(() => window.simhostScope.charts.length);
      assert.equal(count, c.charts);
      for (let chart = 0; chart < count; chart++) {
        for (let i = 0; i < table.rows.length; i++) {
          const readout = await opened.page.evaluate(([c, i]) => window.simhostScope.pointAt(c, i),
                                                     [chart, i]);
          // The table's columns but the why, which is the point's flag.
          const why = table.rows[i][table.header.indexOf('why')];
          const expected = [...table.header.flatMap((h, j) => (h === 'why' ? [] : [`${h} = ${table.rows[i][j]}`])),
                            ...(why ? [why] : [])].join('\n');
          assert.equal(readout, expected, `chart ${chart}, point ${i}`);
        }
      }
      await opened.context.close();
    });
  }
});

// The heat maps draw the figures simhost's figure table puts on them, in the
// PNG's palette (viridis at five stops, as the PNG's gnuplot script sets it),
// and a figure whose values differ by less than it resolves (the average
// bridge's THD, some 1e-12 % of nothing) in one colour with the PNG's note.
test('the heat maps take their figures, palette and flat panels from simhost', async () => {
  const html = path.join(scratch, 'flat.html');
  run('--model', 'average', '--sweep', 'vdc=350:450:2', '--sweep', 'resistance=24:48:2',
      '--output-file', path.join(scratch, 'flat.csv'), '--plot', html);
  const opened = await openPage(browser, html);
  assert.deepEqual(opened.problems, []);
  const c = await charts(opened.page);
  assert.deepEqual(c.map(x => x.title), ['Amplitude ratio (vc over the reference)',
    'Phase lag (vc behind the reference), degrees', 'vc THD (harmonics 2 to 50), %', 'Peak iL, A']);
  const bars = await opened.page.evaluate(() => [...document.querySelectorAll('.colour-bar')].map(
    b => ({text: b.textContent, background: b.children[1].style.background})));
  // #440154 #3b528b #21918c #5ec962 #fde725 in the browser's words.
  const viridis = 'linear-gradient(to right, rgb(68, 1, 84), rgb(59, 82, 139), rgb(33, 145, 140), ' +
    'rgb(94, 201, 98), rgb(253, 231, 37))';
  for (const k of [0, 1, 3]) assert.equal(bars[k].background, viridis, c[k].title);
  assert.match(bars[2].text, /^all points [\d.e+-]+ to [\d.e+-]+ %, closer than the figure resolves: one colour$/);
  assert.equal(bars[2].background, 'rgb(33, 145, 140)');
  // Every cell of the THD panel, at its centre, in that one colour.
  const colours = await opened.page.evaluate(() => {
    const u = window.simhostScope.charts[2];
    return window.simhostScope.points.map(p => [...u.ctx.getImageData(
      Math.round(u.valToPos(p.values[0], 'x', true)), Math.round(u.valToPos(p.values[1], 'y', true)),
      1, 1).data].slice(0, 3));
  });
  assert.deepEqual(colours, Array(4).fill([33, 145, 140]));
  await opened.context.close();
});

// A point whose figures fall short (here: its sampled loop is unstable) is
// marked in every panel, not only in the readout; a Bode plot of loops that
// are all unstable has no prediction, and says why under its title.
describe('the page of a sweep marks the points whose figures fall short', () => {
  const flagged = 'a point whose figures fall short (the readout says why)';
  const cases = [
    // At 1 µH the loop is unstable (the switched bridge keeps it bounded).
    {name: 'figures against one value', sweep: ['--sweep', 'inductance=1e-6:1e-3:2'],
      charts: 5, marked: [1e-6], prediction: true},
    {name: 'a Bode plot at 1 µH', sweep: ['--inductance', '1e-6', '--sweep', 'frequency=50:800:4:log'],
      charts: 2, marked: [50, 125.992104989487, 317.48021039364, 800], prediction: false},
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const html = path.join(scratch, 'marked.html');
      run(...c.sweep, '--output-file', path.join(scratch, 'marked.csv'), '--plot', html);
      const opened = await openPage(browser, html);
      assert.deepEqual(opened.problems, []);
      const drawn = await opened.page.evaluate(() => window.simhostScope.charts.map(u => ({
        labels: u.series.map(s => s.label),
        marked: u.series.findIndex(s => s.label.startsWith('a point whose figures')) })));
      const xs = await opened.page.evaluate(() => window.simhostScope.charts.map(u => {
        const m = u.series.findIndex(s => s.label.startsWith('a point whose figures'));
        return m < 0 ? [] : u.data[0].filter((x, i) => u.data[m][i] != null);
      }));
      assert.equal(drawn.length, c.charts);
      for (const [k, d] of drawn.entries()) {
        assert.ok(d.labels.includes(flagged), d.labels.join());
        if (d.labels.includes('simulated'))
          assert.equal(d.labels.includes('prediction: the sampled loop'), c.prediction, d.labels.join());
        assert.deepEqual(xs[k], c.marked, `chart ${k}`);
      }
      const subtitle = await opened.page.locator('#subtitle').textContent();
      assert.equal(subtitle.includes('; no prediction: the sampled loop is unstable (largest pole 7.52 in magnitude)'),
                   !c.prediction, subtitle);
      await opened.context.close();
    });
  }
});
