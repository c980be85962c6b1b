// Opens simhost's HTML pages in Debian's chromium, headless, through
// playwright-core (host/scope/package.json), for the page's test and its
// benchmark. No network: the page's context is offline, and any request for
// anything but the page's own file is refused and recorded.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
    } catch {
      // not on PATH under this name
    }
  }
  return null;
}

export async function launch() {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('chromium is not on PATH (Debian: apt-get install chromium)');
  return chromium.launch({
    executablePath,
    // Chromium's sandbox refuses to start as root; anyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// The page at `file`, once every chart has drawn: {page, problems, requests,
// loadMs}. problems: console errors and uncaught exceptions; requests:
// every URL the page asked for besides itself. `scope`: the name of the
// page's object that says when it is ready and when it drew first
// (window.simhostScope of a --plot page, window.simhostDesign of the design
// page); `options`: more of the browser context's options.
export async function openPage(browser, file, viewport = {width: 1300, height: 1400},
                               {scope = 'simhostScope', options = {}} = {}) {
  const context = await browser.newContext({offline: true, viewport, ...options});
  const page = await context.newPage();
  const problems = [], requests = [];
  const own = new URL('file://' + file).href;
  page.on('console', m => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('pageerror', e => problems.push('exception: ' + e.message));
  await page.route('**/*', route => {
    const url = route.request().url();
    if (url === own) return route.continue();
    requests.push(url);
    return route.abort();
  });
  await page.goto(own);
  await page.waitForFunction(name => window[name] && window[name].ready, scope, {timeout: 60000});
  const loadMs = await page.evaluate(name => window[name].firstDrawMs, scope);
  return {page, context, problems, requests, loadMs};
}
