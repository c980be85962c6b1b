// The design page (simhost --design) in a real browser, Debian's chromium,
// headless and offline: it loads with no error and no request; each control
// moved gives a CSV that is, byte for byte, the file simhost writes for the
// command line the page then shows; the loop's poles move with Kp and one
// leaves the unit circle between Kp 1.1 and 1.3; a value that breaks its
// rule says the rule's words and runs nothing; settings simhost refuses show
// its refusal in place of the results.
//   node host/design/tests/design_page_test.mjs SIMHOST FMU
// FMU: the build's FMI 3 FMU (its folder), which stands for the release's
// file where the page's command line names that.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openPage } from '../../scope/tests/browser.mjs';

const [simhost, fmu] = process.argv.slice(2).map(p => path.resolve(p));
if (!simhost || !fmu) throw new Error('usage: node design_page_test.mjs SIMHOST FMU');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'simhost-design-'));
const html = path.join(scratch, 'design.html');
let browser;
before(async () => {
  browser = await launch();
  execFileSync(simhost, ['--design', html], {cwd: scratch, stdio: 'ignore'});
});
after(async () => {
  await browser.close();
  fs.rmSync(scratch, {recursive: true, force: true});
});

// The page, opened as a user opens it, once its first run has drawn; the
// clipboard allowed, as a user allows it.
const open = () => openPage(browser, html, {width: 1600, height: 1000}, {scope: 'simhostDesign',
  options: {acceptDownloads: true, permissions: ['clipboard-read', 'clipboard-write']}});

// A POSIX shell's words of a command line of plain and single-quoted words.
function shellWords(line) {
  const words = [];
  for (const m of line.matchAll(/(?:[^\s']+|'[^']*')+/g)) words.push(m[0].replace(/'([^']*)'/g, '$1'));
  return words;
}

// Runs the page's command line in the scratch folder, the release's FMU
// there being the build's; returns the CSV it wrote.
function runCommandLine(line) {
  const words = shellWords(line);
  assert.equal(words[0], 'simhost');
  const args = words.slice(1).map((w, i, all) => (all[i - 1] === '--library' && w === 'invctl_fmi3.fmu'
    ? fmu : w));
  const out = args[args.indexOf('--output-file') + 1];
  fs.rmSync(path.join(scratch, out), {force: true});
  execFileSync(simhost, args, {cwd: scratch, stdio: 'ignore'});
  return fs.readFileSync(path.join(scratch, out), 'utf8');
}

// The CSV the page exports, as its button downloads it.
async function exportedCsv(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
  return {name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), 'utf8')};
}

const field = name => `[data-name="${name}"] input[type=text]`;
async function type(page, name, text) {
  await page.fill(field(name), text);
  await page.evaluate(() => window.simhostDesign.idle());
}

describe('the design page', () => {
  let opened;
  before(async () => { opened = await open(); });
  after(async () => { await opened.context.close(); });

  test('loads offline with no error, asks for nothing and says which simhost wrote it', async () => {
    assert.deepEqual(opened.problems, []);
    assert.deepEqual(opened.requests, []);
    const version = execFileSync(simhost, ['--version'], {encoding: 'utf8'}).split('\n')[0]
      .replace('simhost (invctl) ', '');
    assert.equal(await opened.page.textContent('#version'), 'written by simhost ' + version);
  });

  test('has a control for every parameter and quantity, each with a label', async () => {
    const names = await opened.page.evaluate(() => {
      const m = window.simhostDesign.module;
      return {wanted: [...m.parameters().map(p => p.name), ...m.quantities().map(q => q.name), 'model'],
        shown: [...document.querySelectorAll('#controls .control')].map(c => c.dataset.name),
        unlabelled: [...document.querySelectorAll('#controls input, #controls select')]
          .filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')).length};
    });
    assert.deepEqual([...names.shown].sort(), [...names.wanted].sort());
    assert.equal(names.unlabelled, 0);
  });

  test('Copy copies the command line, or selects it where the page has no clipboard', async () => {
    const {page} = opened;
    await page.click('#copy');
    await page.waitForFunction(() => document.getElementById('copied').textContent !== '');
    const {said, selected, line} = await page.evaluate(() => ({
      said: document.getElementById('copied').textContent, selected: String(window.getSelection()),
      line: document.getElementById('command-line').textContent}));
    if (said === 'copied') {
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), line);
    } else {
      assert.equal(said, 'selected: press Ctrl+C to copy');
      assert.equal(selected, line);
    }
  });

  test('the defaults\' command line names only the output file, and its CSV is the page\'s', async () => {
    const line = await opened.page.textContent('#command-line');
    assert.equal(line, 'simhost --output-file out/result.csv');
    const csv = await exportedCsv(opened.page);
    assert.equal(csv.name, 'result.csv');
    assert.equal(csv.text, runCommandLine(line));
  });
});

describe('a page written with other flags', () => {
  test('starts there, names its FMU and its output file, quoted, and runs as that command line', async () => {
    const other = path.join(scratch, 'other.html');
    execFileSync(simhost, ['--design', other, '--set', 'Kp=0.9', '--stop-time', '0.1', '--load-step',
                           '0.05:inf', '--library', fmu, '--output-file', 'out/run 1.csv'],
                 {cwd: scratch, stdio: 'ignore'});
    const {page, context, problems} = await openPage(browser, other, {width: 1600, height: 1000},
      {scope: 'simhostDesign', options: {acceptDownloads: true}});
    assert.equal(await page.inputValue(field('Kp')), '0.9');
    const line = await page.textContent('#command-line');
    assert.equal(line, `simhost --stop-time 0.1 --load-step 0.05:inf --library ${fmu} --set Kp=0.9 ` +
                       "--output-file 'out/run 1.csv'");
    assert.equal(await page.textContent('#command-note'),
                 'A controller parameter off its built-in value needs the FMU (--library).');
    const csv = await exportedCsv(page);
    assert.equal(csv.name, 'run 1.csv');
    assert.ok(csv.text === runCommandLine(line), 'the CSV differs from ' + line);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

// Each control set to a value off simhost's default, on a fresh page: the
// command line it then shows (what it must hold) and the CSV.
const moves = [
  {what: 'Vbase', set: p => type(p, 'Vbase', '300'), shows: '--set Vbase=300'},
  {what: 'Ibase', set: p => type(p, 'Ibase', '25'), shows: '--set Ibase=25'},
  {what: 'KiT', set: p => type(p, 'KiT', '0.2'), shows: '--set KiT=0.2'},
  {what: 'Kp', set: p => type(p, 'Kp', '1'), shows: '--set Kp=1'},
  {what: 'fc', set: p => type(p, 'fc', '12000'), shows: '--set fc=12000'},
  {what: 'Tiempo', set: p => type(p, 'Tiempo', '2'), shows: '--set Tiempo=2'},
  {what: 'start-time', set: p => type(p, 'start-time', '0.01'), shows: '--start-time 0.01'},
  {what: 'stop-time', set: p => type(p, 'stop-time', '0.12'), shows: '--stop-time 0.12'},
  {what: 'step-size', set: p => type(p, 'step-size', '2e-6'), shows: '--step-size 2e-06'},
  {what: 'output-interval', set: p => type(p, 'output-interval', '0'), shows: '--output-interval 0'},
  {what: 'vdc', set: p => type(p, 'vdc', '420'), shows: '--vdc 420'},
  // The slider, moved from the keyboard: one position up the log scale.
  {what: 'inductance (its slider)', set: async p => {
    await p.focus('[data-name="inductance"] input[type=range]');
    await p.keyboard.press('ArrowRight');
    await p.evaluate(() => window.simhostDesign.idle());
  }, shows: '--inductance 0.001005'},
  // Kp's slider dragged with the mouse a fifth of its length to the right:
  // up the log scale from 0.8, to a value of four digits.
  {what: 'Kp (its slider, dragged)', set: async p => {
    const box = await p.locator('[data-name="Kp"] input[type=range]').boundingBox();
    const y = box.y + box.height / 2, x = box.x + box.width / 2;
    await p.mouse.move(x, y);
    await p.mouse.down();
    await p.mouse.move(x + box.width / 5, y, {steps: 10});
    await p.mouse.up();
    await p.evaluate(() => window.simhostDesign.idle());
  }, shows: /--set Kp=(1\.\d{1,3}|2(\.\d{1,3})?) /},
  {what: 'capacitance', set: p => type(p, 'capacitance', '3e-5'), shows: '--capacitance 3e-05'},
  {what: 'resistance', set: p => type(p, 'resistance', 'inf'), shows: '--resistance inf'},
  {what: 'amplitude', set: p => type(p, 'amplitude', '250'), shows: '--amplitude 250'},
  {what: 'frequency', set: p => type(p, 'frequency', '60'), shows: '--frequency 60'},
  {what: 'the bridge model', set: async p => {
    await p.selectOption('#control-model', 'average');
    await p.evaluate(() => window.simhostDesign.idle());
  }, shows: '--model average'},
  {what: 'a load step', set: async p => {
    await p.click('#group-load-step .add');
    await type(p, 'load-step-1-time', '0.05');
    await type(p, 'load-step-1-ohms', '12');
  }, shows: '--load-step 0.05:12'},
  {what: 'a bus step', set: async p => {
    await p.click('#group-vdc-step .add');
    await type(p, 'vdc-step-1-volts', '350');
  }, shows: '--vdc-step 0.15:350'},
];

describe('each control moved: the exported CSV is the command line\'s, byte for byte', () => {
  for (const move of moves) {
    test(move.what, async () => {
      const {page, context, problems} = await open();
      await move.set(page);
      const line = await page.textContent('#command-line');
      assert.ok(typeof move.shows === 'string' ? line.includes(move.shows) : move.shows.test(line), line);
      const csv = await exportedCsv(page);
      const expected = runCommandLine(line);
      // (Every move's command line runs other than the defaults, so a control
      // that did not reach the module fails here too.)
      assert.ok(csv.text === expected, 'the CSV differs from ' + line);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test('a parameter moved names the release\'s FMU, and says so', async () => {
    const {page, context} = await open();
    await type(page, 'Kp', '0.9');
    assert.match(await page.textContent('#command-line'), /--library invctl_fmi3\.fmu --set Kp=0\.9 /);
    assert.match(await page.textContent('#command-note'), /invctl_fmi3\.fmu is the FMU of simhost's release/);
    await context.close();
  });
});

describe('a new run in the scope', () => {
  test('is drawn in place, keeping the zoom and the cursors; a bus step adds the link\'s panel', async () => {
    const {page, context} = await open();
    await page.evaluate(() => {
      const s = window.simhostDesign.scope;
      window.firstScope = s;
      s.setWindow(0.1, 0.12);
      s.placeCursor('a', 12000);
    });
    await type(page, 'vdc', '420');
    const kept = await page.evaluate(() => {
      const s = window.simhostDesign.scope, u = s.charts[0];
      return {same: s === window.firstScope, min: u.scales.x.min, max: u.scales.x.max,
        a: s.cursors.a, vdc: s.signal('vdc').at(0), readout: document.getElementById('measure').textContent,
        titles: s.charts.map(c => c.root.parentElement
          .querySelector('h2').textContent)};
    });
    assert.deepEqual(kept.same, true);
    // Cursor A on row 12000 of the rows 10 us apart: 0.12 s.
    assert.match(kept.readout, /A: 0\.12 s \(row 12000\)/);
    assert.deepEqual([kept.min, kept.max, kept.a, kept.vdc], [0.1, 0.12, 12000, 420]);
    assert.ok(!kept.titles.includes('DC link voltage, V'));
    await page.click('#group-vdc-step .add');
    await page.evaluate(() => window.simhostDesign.idle());
    const rebuilt = await page.evaluate(() => {
      const s = window.simhostDesign.scope;
      return {same: s === window.firstScope, scopes: document.querySelectorAll('#panels .panels').length,
        titles: s.charts.map(c => c.root.parentElement.querySelector('h2').textContent)};
    });
    assert.equal(rebuilt.same, false);
    assert.equal(rebuilt.scopes, 1);
    assert.ok(rebuilt.titles.includes('DC link voltage, V'), rebuilt.titles.join('; '));
    await context.close();
  });
});

describe('the scope\'s words', () => {
  test('the subtitle and the steps\' marks are those of simhost\'s --plot page of the same run', async () => {
    const flags = ['--model', 'average', '--resistance', '24', '--load-step', '0.1:inf', '--vdc-step',
                   '0.15:380.5'];
    const plot = path.join(scratch, 'plot.html'), designed = path.join(scratch, 'designed.html');
    execFileSync(simhost, [...flags, '--output-file', 'out/plot.csv', '--plot', plot],
                 {cwd: scratch, stdio: 'ignore'});
    execFileSync(simhost, ['--design', designed, ...flags], {cwd: scratch, stdio: 'ignore'});
    const text = fs.readFileSync(plot, 'utf8');
    const json = text.slice(text.indexOf('>', text.indexOf('id="simhost-data"')) + 1,
                            text.indexOf('</script>', text.indexOf('id="simhost-data"')));
    const expected = JSON.parse(json);
    const {page, context} = await openPage(browser, designed, {width: 1600, height: 1000},
                                           {scope: 'simhostDesign'});
    assert.equal(await page.textContent('#subtitle'), expected.subtitle);
    assert.deepEqual(await page.evaluate(() => window.simhostDesign.scopeData.marks), expected.marks);
    await context.close();
  });
});

describe('with every panel folded', () => {
  test('a control moved still runs, and the CSV is its command line\'s', async () => {
    const {page, context} = await open();
    const unfolded = page.locator('#panels .panel:not(.folded) h2');
    while (await unfolded.count()) await unfolded.first().click();
    await type(page, 'vdc', '410');
    const line = await page.textContent('#command-line');
    assert.ok((await exportedCsv(page)).text === runCommandLine(line), 'the CSV differs from ' + line);
    await context.close();
  });
});

describe('the loop\'s poles', () => {
  let opened;
  before(async () => { opened = await open(); });
  after(async () => { await opened.context.close(); });
  const polesAt = async kp => {
    await type(opened.page, 'Kp', String(kp));
    return opened.page.evaluate(() => ({loop: window.simhostDesign.loop,
      text: document.getElementById('poles-text').textContent}));
  };
  const magnitudes = loop => loop.poles.map(p => Math.hypot(p.re, p.im));

  test('move as Kp moves, and one leaves the unit circle between 1.1 and 1.3', async () => {
    const start = await polesAt(0.8), inside = await polesAt(1.1), outside = await polesAt(1.3);
    assert.equal(start.loop.poles.length, 5);
    assert.notDeepEqual(start.loop.poles, inside.loop.poles);
    assert.ok(Math.max(...magnitudes(inside.loop)) < 1, 'Kp 1.1: ' + magnitudes(inside.loop));
    assert.ok(Math.max(...magnitudes(outside.loop)) > 1, 'Kp 1.3: ' + magnitudes(outside.loop));
    assert.ok(outside.loop.spectralRadius > 1);
    // Each pole's magnitude is listed, and the spectral radius.
    for (const m of magnitudes(outside.loop)) {
      assert.ok(outside.text.includes('|z| = ' + m.toPrecision(6).replace(/\.?0+$/, '')), outside.text);
    }
    assert.match(outside.text, /spectral radius 1\.\d+: a pole on or outside the unit circle/);
  });

  test('the prediction stands beside the simulated point', async () => {
    const {text} = await polesAt(0.8);
    assert.match(text, /^predicted: gain \d\.\d+, phase lag -?\d+(\.\d+)? deg$/m);
    assert.match(text, /^simulated: amplitude ratio \d\.\d+, phase lag -?\d+(\.\d+)? deg$/m);
  });
});

describe('values the run cannot take', () => {
  let opened;
  before(async () => { opened = await open(); });
  after(async () => { await opened.context.close(); });

  // name, the text typed, the words the page must say, a good value after.
  for (const [name, text, words, good] of [['Kp', '-1', 'positive and finite', '0.8'],
    ['fc', 'inf', 'positive and finite', '10000'], ['Tiempo', '-0.5', 'finite and not negative', '4'],
    ['vdc', '4x', 'not a number', '400']]) {
    test(`${name} = ${text} shows "${words}" and runs nothing`, async () => {
      const {page} = opened;
      const runs = await page.evaluate(() => window.simhostDesign.runs);
      await page.fill(field(name), text);
      await page.waitForTimeout(100);  // a frame or more, in which a run would start
      assert.match(await page.textContent(`[data-name="${name}"] .rule`), new RegExp(words));
      assert.match(await page.textContent('#not-run'), new RegExp(words));
      assert.equal(await page.evaluate(() => window.simhostDesign.runs), runs);
      assert.ok(await page.isDisabled('#export-csv'));
      // The command line holds the text as typed, and simhost refuses it.
      const refused = spawnSync(simhost, shellWords(await page.textContent('#command-line')).slice(1)
        .map(w => (w === 'invctl_fmi3.fmu' ? fmu : w)), {cwd: scratch, encoding: 'utf8'});
      assert.equal(refused.status, 2);
      assert.match(refused.stderr, new RegExp(words));
      await type(page, name, good);
      assert.ok(await page.isHidden('#not-run'));
    });
  }

  test('settings simhost refuses show its refusal in place of the results', async () => {
    const {page} = opened;
    await type(page, 'step-size', '0');
    const line = await page.textContent('#command-line');
    const words = shellWords(line).slice(1);
    const refused = spawnSync(simhost, words, {cwd: scratch, encoding: 'utf8'});
    assert.equal(refused.status, 2);
    const summary = await page.textContent('#summary');
    assert.ok(refused.stderr.includes(summary.trim()), `${summary} / ${refused.stderr}`);
    assert.ok(await page.isHidden('#scope'));
    assert.ok(await page.isDisabled('#export-csv'));
    assert.doesNotMatch(await page.textContent('#poles-text'), /simulated: amplitude/);
  });
});
