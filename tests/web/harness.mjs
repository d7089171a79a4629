// Page-test harness: serves web/build on 127.0.0.1 the way the shell's
// application protocol does (path, path + ".html", path + "/index.html",
// then "/index.html"), starts Debian's Chromium headless with a fresh
// profile, and installs a stub of the page-to-native bridge in every page.
import { createServer } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png'
};

export function serve(root) {
  const file = (p) => {
    const full = normalize(join(root, p));
    if (!full.startsWith(root)) return null;
    try {
      return statSync(full).isFile() ? full : null;
    } catch {
      return null;
    }
  };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const found =
      file(path) ?? file(path + '.html') ?? file(join(path, 'index.html')) ?? file('/index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(found)] ?? 'application/octet-stream' });
    res.end(readFileSync(found));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

// playwright passes a fresh temporary --user-data-dir of its own on every
// launch (and refuses one given in args), so each run starts clean.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync'
    ]
  });
  return { browser, close: () => browser.close() };
}

// The bridge stub, run in the page before its scripts. Every call is
// recorded in window.__calls; window.__replies[cmd] decides the outcome:
//   {value: v}    resolve with v            {error: "text"} reject with the text
//   {pending: true} never settle until window.__settle(cmd, {value|error})
//   a missing entry resolves with null.
// The tests steer it with page.evaluate.
function bridgeStub() {
  window.__calls = [];
  window.__replies = {};
  window.__waiting = {};
  window.__settle = (cmd, outcome) => {
    const list = window.__waiting[cmd] ?? [];
    window.__waiting[cmd] = [];
    for (const w of list) {
      if ('error' in outcome) w.reject(outcome.error);
      else w.resolve(outcome.value);
    }
  };
  window.__VANTREL__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      let r = window.__replies[cmd];
      if (typeof r === 'function') r = r(args);
      if (r && r.pending) {
        return new Promise((resolve, reject) => {
          (window.__waiting[cmd] ??= []).push({ resolve, reject });
        });
      }
      if (r && 'error' in r) return Promise.reject(r.error);
      return Promise.resolve(r ? r.value : null);
    }
  };
}

// clock: the page's timers run only when the test advances page.clock.
export async function openPage(
  browser,
  url,
  { replies = {}, scale = 1, width = 800, height = 600, init, clock = false } = {}
) {
  const context = await browser.newContext({
    viewport: { width, height },
    deviceScaleFactor: scale
  });
  if (clock) {
    // Installed clocks tick with real time until paused.
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
  }
  const page = await context.newPage();
  const errors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  await page.addInitScript(bridgeStub);
  await page.addInitScript((r) => Object.assign(window.__replies, r), replies);
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return { page, context, errors, consoleErrors };
}

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__calls.filter((x) => !c || x.cmd === c), cmd);

export const setReply = (page, cmd, outcome) =>
  page.evaluate(([c, o]) => {
    window.__replies[c] = o;
  }, [cmd, outcome]);

export const settle = (page, cmd, outcome) =>
  page.evaluate(([c, o]) => window.__settle(c, o), [cmd, outcome]);

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export function assertEq(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}

// Polls fn until it returns a truthy value (event-driven pages settle in a
// few frames; the limit only keeps a broken page from hanging the run).
export async function until(fn, message, limitMs = 10000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting: ${message}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
