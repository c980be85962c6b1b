// The design page (simhost --design) in headless chromium: its size, its
// first draw, and a drag of the Kp slider with the mouse over 80 positions,
// one input event a frame, each re-simulating the default 0.2 s run in the
// page's WebAssembly module and redrawing the scope: the time from each
// input to its run drawn, median and 95th percentile, and the module's run
// alone. Then 80 input events of the slider in one task, faster than any
// mouse, to count the runs they make: they coalesce into one run a frame.
//   node bench/design_page_benchmark.mjs SIMHOST [SCREENSHOT_DIR]
// With SCREENSHOT_DIR, the pictures of docs/design-page.md are written
// there.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, openPage } from '../host/scope/tests/browser.mjs';

const [given, shots] = process.argv.slice(2);
if (!given) throw new Error('usage: node bench/design_page_benchmark.mjs SIMHOST [SCREENSHOT_DIR]');
// simhost runs in a scratch folder: a path to it from here, made absolute.
const simhost = given.includes('/') ? path.resolve(given) : given;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'simhost-design-bench-'));
const sorted = xs => [...xs].sort((a, b) => a - b);
const quantile = (xs, q) => sorted(xs)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

function write(name, ...flags) {
  const file = path.join(scratch, name);
  execFileSync(simhost, ['--design', file, ...flags], {cwd: scratch, stdio: 'ignore'});
  return file;
}

const browser = await launch();
async function open(file) {
  const opened = await openPage(browser, file, {width: 1600, height: 1000}, {scope: 'simhostDesign'});
  const failed = [...opened.problems, ...opened.requests];
  if (failed.length) throw new Error('the page failed: ' + failed.join('; '));
  return opened;
}

const html = write('design.html');
const bytes = fs.statSync(html).size;
const firstDraws = [];
for (let i = 0; i < 5; i++) {
  const {context, loadMs} = await open(html);
  firstDraws.push(loadMs);
  await context.close();
}

// The Kp slider, pressed at its thumb and dragged right over `events` mouse
// moves, each run and drawn before the next.
async function drag(page, events) {
  const slider = page.locator('[data-name="Kp"] input[type=range]');
  const box = await slider.boundingBox();
  const value = await slider.evaluate(e => Number(e.value) / Number(e.max));
  const y = box.y + box.height / 2, x0 = box.x + 8 + value * (box.width - 16);
  await page.evaluate(() => {
    window.simhostDesign.latencies.length = 0;
    window.simhostDesign.runMs.length = 0;
  });
  const runsBefore = await page.evaluate(() => window.simhostDesign.runs);
  await page.mouse.move(x0, y);
  await page.mouse.down();
  const room = box.x + box.width - 8 - x0;
  for (let k = 1; k <= events; k++) {
    await page.mouse.move(x0 + room * k / events * 0.95, y);
    await page.evaluate(() => window.simhostDesign.idle());
  }
  await page.mouse.up();
  await page.evaluate(() => window.simhostDesign.idle());
  return page.evaluate(r => ({latencies: window.simhostDesign.latencies.slice(),
    runMs: window.simhostDesign.runMs.slice(), runs: window.simhostDesign.runs - r}), runsBefore);
}

const events = 80;
const {page, context} = await open(html);
// From Kp 0.2: the drag crosses the built-in 0.8 and the loop's edge near 1.18.
await page.fill('[data-name="Kp"] input[type=text]', '0.2');
await page.evaluate(() => window.simhostDesign.idle());
const paced = await drag(page, events);
const burstRuns = await page.evaluate(async count => {
  const d = window.simhostDesign, slider = document.querySelector('[data-name="Kp"] input[type=range]');
  const before = d.runs;
  for (let k = 0; k < count; k++) {
    slider.value = String(200 + k);
    slider.dispatchEvent(new Event('input', {bubbles: true}));
  }
  await d.idle();
  return d.runs - before;
}, events);
await context.close();

const ms = x => x.toFixed(1).padStart(6) + ' ms';
console.log('simhost --design, default run (0.2 s at 1 us, 20001 rows), headless chromium:');
console.log(`  page                         ${(bytes / 1e3).toFixed(0).padStart(6)} kB`);
console.log(`  first draw                 ${ms(sorted(firstDraws)[2])}  ` +
            '(median of 5, from navigation to the first run drawn)');
console.log(`  Kp dragged, ${paced.latencies.length} inputs one a frame: input to run drawn`);
console.log(`    median                   ${ms(quantile(paced.latencies, 0.5))}`);
console.log(`    95th percentile          ${ms(quantile(paced.latencies, 0.95))}`);
console.log(`    slowest                  ${ms(quantile(paced.latencies, 1))}`);
console.log(`    the module's run alone   ${ms(quantile(paced.runMs, 0.5))}  (median)`);
console.log(`  ${events} input events of the slider in one task: ${burstRuns} ` +
            (burstRuns === 1 ? 'run' : 'runs'));

if (shots) {
  fs.mkdirSync(shots, {recursive: true});
  const shot = async (file, name, act) => {
    const opened = await open(file);
    if (act) await act(opened.page);
    await opened.page.evaluate(() => window.simhostDesign.idle());
    await opened.page.screenshot({path: path.join(shots, name)});
    await opened.context.close();
  };
  await shot(write('stepped.html', '--load-step', '0.1:24', '--vdc-step', '0.15:380'),
             'design-page.png');
  await shot(html, 'design-page-unstable.png', async p => {
    await p.fill('[data-name="Kp"] input[type=text]', '1.25');
  });
  await shot(html, 'design-page-rule.png', async p => {
    await p.fill('[data-name="fc"] input[type=text]', '-10000');
  });
  console.log(`screenshots written to ${shots}`);
}
await browser.close();
fs.rmSync(scratch, {recursive: true, force: true});
