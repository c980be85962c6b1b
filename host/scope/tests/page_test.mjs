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
      ['time', 'vref', 'vc'], ['time', 'ui (drawn × 20 A)', 'iL'], ['time', 'uk (out[0])'],
      ['time', 'sampling (out[5])', 'bridge / Vdc', 'counter (out[4])', 'uk'],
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
      {time: `${column('time')} s (step ${k})`, 'ui (drawn × 20 A)': column('ui'), iL: column('iL')},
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
