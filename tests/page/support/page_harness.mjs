// Opens the real page in Debian's Chromium with a recording host in place of
// the window shell's `window.__KELO_HOST__`.
import { before, after } from 'node:test';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const deps = process.env.KELO_PAGE_DEPS;
if (!deps) throw new Error('KELO_PAGE_DEPS is not set: run the page tests through ctest');
const { chromium } = createRequire(path.join(deps, 'package.json'))('playwright-core');

export const PAGE_URL = pathToFileURL(process.env.KELO_PAGE).href;

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KELO_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// One browser for the tests of a file: returns its getter.
export function useBrowser() {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser.close(); });
  return () => browser;
}

// Runs in the page before its own script, like the shell's user script.
// Commands named in `manual` stay pending until the test settles them; the
// others answer at once from `answers` ({value} or {error}), else null.
function installRecordingHost(config) {
  const calls = [];
  const order = []; // every use of the host, in order
  const pending = [];
  const listeners = new Map();
  const resizeHandlers = [];
  const answer = (cmd, args) => {
    if (config.manual.includes(cmd)) {
      return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
    }
    const given = config.answers[cmd];
    if (given && 'error' in given) return Promise.reject(given.error);
    return Promise.resolve(given ? structuredClone(given.value) : null);
  };
  const host = Object.freeze({
    invoke(cmd, args) {
      // The bridge carries arguments as JSON text.
      const copy = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      calls.push({ cmd, args: copy });
      order.push('invoke ' + cmd);
      return answer(cmd, copy);
    },
    listen(name, handler) {
      order.push('listen ' + name);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return Promise.resolve(() => listeners.get(name).delete(handler));
    },
    currentWindow() {
      return Object.freeze({
        onResized(handler) {
          order.push('onResized');
          resizeHandlers.push(handler);
          return Promise.resolve(() => {});
        },
      });
    },
  });
  Object.defineProperty(window, '__KELO_HOST__', { value: host, enumerable: true });
  const take = (cmd) => {
    const index = pending.findIndex((p) => p.cmd === cmd);
    if (index < 0) throw new Error('no pending call of ' + cmd);
    return pending.splice(index, 1)[0];
  };
  window.__hostTest = {
    calls,
    order,
    listened: () => [...listeners.keys()].filter((name) => listeners.get(name).size > 0),
    pending: () => pending.map((p) => p.cmd),
    emit(name, payload) {
      for (const handler of [...(listeners.get(name) || [])]) handler({ payload });
    },
    resized(width, height) {
      for (const handler of resizeHandlers) handler({ payload: { width, height } });
    },
    settle(cmd, value) { take(cmd).resolve(value); },
    fail(cmd, text) { take(cmd).reject(text); },
  };
}

export const DEFAULT_ANSWERS = {
  has_key: { value: true },
  get_agent: { value: { mode: 'deepseek', cmd: '' } },
  update_status: { value: { ok: true, has_update: false, current_version: '0.1.1-beta.3', latest_version: '0.1.1-beta.3' } },
};

// A page with its own browser context (fresh storage). Options: `answers`
// merged over the defaults, `manual` command names, `host: false` (no host
// at all), `url`, `clock` (a fake clock, paused at that time, before the
// page starts), `viewport`, `scale`.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 620, height: 360 },
    deviceScaleFactor: options.scale || 1,
  });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  if (options.host !== false) {
    await page.addInitScript(installRecordingHost, {
      answers: { ...DEFAULT_ANSWERS, ...(options.answers || {}) },
      manual: options.manual || [],
    });
  }
  if (options.clock !== undefined) {
    // Installed a little earlier, then paused: time moves only when the test says.
    await page.clock.install({ time: options.clock - 10000 });
    await page.clock.pauseAt(options.clock);
  }
  await page.goto(options.url || PAGE_URL);
  return new PageHarness(page, context, requests, errors);
}

export class PageHarness {
  constructor(page, context, requests, errors) {
    this.page = page;
    this.context = context;
    this.requests = requests;
    this.errors = errors;
  }

  close() { return this.context.close(); }

  calls(cmd) {
    return this.page.evaluate((name) => window.__hostTest.calls.filter((c) => !name || c.cmd === name), cmd);
  }
  pending() { return this.page.evaluate(() => window.__hostTest.pending()); }
  emit(name, payload) { return this.page.evaluate(([n, p]) => window.__hostTest.emit(n, p), [name, payload]); }
  resized(width, height) { return this.page.evaluate(([w, h]) => window.__hostTest.resized(w, h), [width, height]); }
  settle(cmd, value) { return this.page.evaluate(([c, v]) => window.__hostTest.settle(c, v), [cmd, value]); }
  fail(cmd, text) { return this.page.evaluate(([c, t]) => window.__hostTest.fail(c, t), [cmd, text]); }

  // Waits until a call of `cmd` is pending (the page has made it).
  async waitPending(cmd) {
    await this.page.waitForFunction((name) => window.__hostTest.pending().includes(name), cmd);
  }

  texts(selector) {
    return this.page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
  }
  // Bubbles of finished and streamed replies (the thinking dots excluded).
  assistantTexts() { return this.texts('#log .msg.assistant:not(.thinking)'); }
  light() { return this.page.$eval('#light', (n) => n.className.replace('light', '').trim()); }
  layout() { return this.page.$eval('#app', (n) => n.className); }

  // Types into the input on show (`q` in the capsule, `q2` in the panel) and presses Enter.
  async sendText(text, input) {
    if (!input) input = (await this.layout()) === 'expanded' ? '#q2' : '#q';
    await this.page.fill(input, text);
    await this.page.press(input, 'Enter');
  }

  // Sends a prompt and waits for the page's `ask`, which stays pending.
  async ask(text, input) {
    await this.sendText(text, input);
    await this.waitPending('ask');
  }
}
