// The page keeps nothing, loads nothing, and its content policy holds in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, PAGE_URL } from './support/page_harness.mjs';

const browser = useBrowser();

test('a whole session stores nothing and requests nothing but the page', async () => {
  const h = await openPage(browser(), { manual: ['ask'] });
  try {
    await h.ask('hello');
    await h.emit('ask-chunk', 'streamed');
    await h.settle('ask', { kind: 'text', text: 'reply' });
    await h.ask('confirm');
    await h.settle('ask', { kind: 'confirm', summary: 's', expires_at_ms: Date.now() + 60000, actions: [] });
    await h.page.click('#log .card .allow');
    await h.emit('kelo-progress', { label: 'L' });
    await h.emit('kelo-done', 'done');
    await h.page.click('#settings');
    await h.page.click('[data-tab=api]');
    await h.page.click('#apiAdd');
    await h.page.fill('#apiKey', 'sk-secret');
    await h.page.click('#apiBind');
    await h.page.click('[data-tab=window]');
    await h.page.click('[data-preset="2"]');
    await h.page.waitForTimeout(200);
    const stored = await h.page.evaluate(async () => ({
      local: localStorage.length,
      session: sessionStorage.length,
      cookie: document.cookie,
      databases: (await indexedDB.databases()).length,
      caches: 'caches' in window ? (await caches.keys()).length : 0,
    }));
    assert.deepEqual(stored, { local: 0, session: 0, cookie: '', databases: 0, caches: 0 });
    assert.deepEqual(h.requests, [PAGE_URL]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('the content policy blocks inserted handlers and scripts; the host keeps working', async () => {
  const h = await openPage(browser(), {});
  try {
    const violations = await h.page.evaluate(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      const box = document.createElement('div');
      box.innerHTML = '<img src="data:," onerror="window.__hit = 1"><img src="x.png">';
      document.body.appendChild(box);
      const script = document.createElement('script');
      script.textContent = 'window.__hit = 2';
      document.body.appendChild(script);
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { seen: [...new Set(seen)].sort(), hit: window.__hit };
    });
    assert.equal(violations.hit, undefined);
    assert.deepEqual(violations.seen, ['img-src', 'script-src-attr', 'script-src-elem']);
    await h.sendText('still works');
    await h.page.waitForFunction(() => window.__hostTest.calls.some((c) => c.cmd === 'ask'));
  } finally {
    await h.close();
  }
});
