// The HTML page of the default run (200 001 steps) beside its PNG, in one
// run of this script: what simhost takes to draw the PNG (gnuplot) and to
// write the page, the page's size, and in headless chromium the time from
// the page's navigation to its first draw and per zoom redraw (median of
// five each), all panels drawn again.
//   node bench/html_page_benchmark.mjs [--once] SIMHOST [SCREENSHOT_DIR]
// --once measures everything once instead of five times. With
// SCREENSHOT_DIR, the pictures of docs/ are written there: the whole of a
// run with a load and a bus step, one carrier period of it with the
// measurement cursors and the cursor on a sampling instant, the whole run's
// spectrum, and a sweep's heat maps.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, openPage } from '../host/scope/tests/browser.mjs';

const args = process.argv.slice(2);
const once = args[0] === '--once';
const [simhost, shots] = once ? args.slice(1) : args;
if (!simhost) {
  throw new Error('usage: node bench/html_page_benchmark.mjs [--once] SIMHOST [SCREENSHOT_DIR]');
}
const repetitions = once ? 1 : 5;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'simhost-page-bench-'));
const median = xs => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Wall time of simhost with these extra arguments, median of five, ms.
function wall(...extra) {
  const times = [];
  for (let i = 0; i < repetitions; i++) {
    const started = process.hrtime.bigint();
    execFileSync(simhost, ['--output-file', path.join(scratch, 'run.csv'), ...extra],
                 {stdio: 'ignore'});
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  return median(times);
}

const html = path.join(scratch, 'run.html');
const plain = wall();
const png = wall('--plot', path.join(scratch, 'run.png')) - plain;
const page = wall('--plot', html) - plain;
const bytes = fs.statSync(html).size;

const browser = await launch();
const loads = [];
for (let i = 0; i < repetitions; i++) {
  const opened = await openPage(browser, html);
  if (opened.problems.length || opened.requests.length) {
    throw new Error(`the page failed: ${[...opened.problems, ...opened.requests].join('; ')}`);
  }
  loads.push(opened.loadMs);
  await opened.context.close();
}
const opened = await openPage(browser, html);
const windows = [['one carrier period', 0.1849, 0.185], ['one reference period', 0.16, 0.18],
                 ['the whole run', 0, 0.19999999999999998]];
const zooms = [];
for (const [what, min, max] of windows) {
  const times = [];
  for (let i = 0; i < repetitions; i++) {
    await opened.page.evaluate(() => window.simhostScope.timed(() => window.simhostScope.setWindow(0.1, 0.1001)));
    times.push(await opened.page.evaluate(([min, max]) => window.simhostScope.timed(
      () => window.simhostScope.setWindow(min, max)), [min, max]));
  }
  zooms.push([what, median(times)]);
}

const ms = x => x.toFixed(0).padStart(6) + ' ms';
console.log(`simhost, default run (0.2 s at 1 us, 200001 steps), ${once ? 'once' : 'medians of five'}:`);
console.log(`  PNG drawn by gnuplot        ${ms(png)}  (simhost --plot X.png less the run alone)`);
console.log(`  page written                ${ms(page)}  (simhost --plot X.html less the run alone), ${(bytes / 1e6).toFixed(1)} MB`);
console.log(`  page's first draw           ${ms(median(loads))}  (chromium, from navigation to every panel drawn)`);
for (const [what, t] of zooms) console.log(`  zoom to ${what.padEnd(20)}${ms(t)}  (every panel drawn again)`);

if (shots) {
  fs.mkdirSync(shots, {recursive: true});
  // A run with a load and a bus step, for their marks and the link's panel.
  const stepped = path.join(scratch, 'stepped.html');
  execFileSync(simhost, ['--load-step', '0.1:24', '--vdc-step', '0.15:380',
                         '--output-file', path.join(scratch, 'stepped.csv'), '--plot', stepped],
               {stdio: 'ignore'});
  // As a user opens it, at 1600 x 1000: every panel in the window.
  const p = (await openPage(browser, stepped, {width: 1600, height: 1000})).page;
  await p.screenshot({path: path.join(shots, 'simhost-page-run.png')});
  // One carrier period late in the run, cursors A and B on steps 184912 and
  // 184987, the mouse on step 184950, a sampling instant.
  await p.evaluate(() => window.simhostScope.setWindow(0.18490000000000001, 0.185));
  await p.evaluate(() => {
    window.simhostScope.placeCursor('a', 184912);
    window.simhostScope.placeCursor('b', 184987);
  });
  const at = await p.evaluate(() => {
    const u = window.simhostScope.charts[3], box = u.over.getBoundingClientRect();
    return {x: box.left + u.valToPos(window.simhostScope.time(184950), 'x'), y: box.top + 20};
  });
  await p.mouse.move(at.x, at.y);
  await p.screenshot({path: path.join(shots, 'simhost-page-zoom.png')});
  // The whole run's spectrum, the upper panels folded to make room.
  await p.keyboard.press('Escape');
  await p.evaluate(() => window.simhostScope.wholeRun());
  for (const title of ['Inductor current', 'Modulation signal', 'uk against the carrier', 'DC link voltage']) {
    await p.locator('h2', {hasText: title}).click();
  }
  await p.locator('h2', {hasText: 'Spectrum of vc and iL'}).click();
  await p.waitForFunction(() => window.simhostScope.spectrum.result);
  await p.waitForTimeout(200);
  await p.screenshot({path: path.join(shots, 'simhost-page-spectrum.png')});
  const sweep = path.join(scratch, 'sweep.html');
  execFileSync(simhost, ['--sweep', 'vdc=350:450:5', '--sweep', 'resistance=12:48:4:log',
                         '--output-file', path.join(scratch, 'sweep.csv'), '--plot', sweep],
               {stdio: 'ignore'});
  const map = await openPage(browser, sweep, {width: 1000, height: 900});
  await map.page.evaluate(() => window.simhostScope.pointAt(0, 7));
  await map.page.screenshot({path: path.join(shots, 'sweep-page-heat-maps.png'), fullPage: false});
  console.log(`screenshots written to ${shots}`);
}
await browser.close();
fs.rmSync(scratch, {recursive: true, force: true});
