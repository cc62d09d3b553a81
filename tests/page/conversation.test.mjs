// Sending, streaming, replies, errors, progress and the start of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from './support/page_harness.mjs';
import { T, PHASES } from './page_texts.mjs';

const browser = useBrowser();

async function withPage(options, body) {
  const harness = await openPage(browser(), options);
  try {
    await body(harness);
    assert.deepEqual(harness.errors, [], 'the page threw');
  } finally {
    await harness.close();
  }
}

test('start: listeners first, then focus and the collapsed size without waiting for has_key', async () => {
  await withPage({ manual: ['has_key'] }, async (h) => {
    await h.waitPending('has_key');
    const calls = await h.calls();
    assert.deepEqual(calls.map((c) => c.cmd), ['has_key', 'resize_window']);
    assert.deepEqual(calls[1].args, { w: 480, h: 104 });
    const order = await h.page.evaluate(() => window.__hostTest.order);
    assert.deepEqual(order.slice(0, 6).sort(), [
      'listen ask-chunk', 'listen ask-draft-reset', 'listen kelo-done', 'listen kelo-notice', 'listen kelo-progress',
      'onResized',
    ]);
    assert.deepEqual(order.slice(6), ['invoke has_key', 'invoke resize_window']);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), 'q');
    assert.equal(await h.layout(), 'collapsed');
    assert.equal(await h.page.evaluate(() => '__KELO_REPLAY_RESULT__' in window), false);
  });
});

test('start without a key opens the API tab of the settings', async () => {
  await withPage({ answers: { has_key: { value: false } }, manual: ['settings_status'] }, async (h) => {
    await h.waitPending('settings_status');
    assert.equal(await h.layout(), 'expanded');
    assert.equal(await h.page.isVisible('[data-pane=api]'), true);
    const resizes = await h.calls('resize_window');
    assert.deepEqual(resizes.at(-1).args, { w: 620, h: 360 });
  });
});

// Each row: what the program streams and answers, and the assistant bubbles left.
const STREAM_CASES = [
  { desc: 'a reply equal to the draft (trimmed) leaves one bubble', chunks: ['第一', '段 '], reply: ' 第一段', bubbles: [' 第一段'] },
  { desc: 'a reply that differs leaves the draft and the reply', chunks: ['草稿'], reply: '最终', bubbles: ['草稿', '最终'] },
  {
    desc: 'text, reset, text and a different reply leave three bubbles',
    chunks: ['一', { reset: true }, '二'], reply: '三', bubbles: ['一', '二', '三'],
  },
  { desc: 'a blank draft is dropped at a reset', chunks: ['  ', { reset: true }, '二'], reply: '二', bubbles: ['二'] },
  { desc: 'a blank reply keeps the streamed text', chunks: ['草稿'], reply: '  ', bubbles: ['草稿'] },
  { desc: 'no draft and no text shows the no-reply text', chunks: [], reply: undefined, bubbles: [T.noReply] },
];

test('streamed drafts and the final reply', async (t) => {
  for (const c of STREAM_CASES) {
    await t.test(c.desc, () => withPage({ manual: ['ask'] }, async (h) => {
      await h.ask('你好');
      for (const chunk of c.chunks) {
        if (chunk.reset) await h.emit('ask-draft-reset', 'tool_call');
        else await h.emit('ask-chunk', chunk);
      }
      await h.settle('ask', c.reply === undefined ? { kind: 'text' } : { kind: 'text', text: c.reply });
      await h.page.waitForFunction(() => !document.querySelector('.thinking') && !document.getElementById('go2').disabled);
      assert.deepEqual(await h.assistantTexts(), c.bubbles);
      const copies = await h.page.$$eval('#log .msg.assistant', (nodes) => nodes.map((n) => !!n.querySelector('.copy')));
      assert.deepEqual(copies, c.bubbles.map((b) => b !== T.noReply && b.trim() !== ''));
      assert.equal(await h.light(), 'idle');
      assert.deepEqual(await h.texts('#log .msg.user'), ['你好']);
    }));
  }
});

test('a request: busy while it runs, chunks outside a request are ignored', async () => {
  await withPage({ manual: ['ask'] }, async (h) => {
    await h.emit('ask-chunk', 'stray');
    await h.ask('  hello  ');
    assert.deepEqual((await h.calls('ask'))[0].args, { prompt: 'hello' });
    assert.equal(await h.light(), 'busy');
    assert.equal(await h.page.isDisabled('#go2'), true);
    assert.equal(await h.page.inputValue('#q2'), '');
    await h.sendText('second');
    assert.equal((await h.calls('ask')).length, 1, 'a second send while busy is ignored');
    await h.settle('ask', { kind: 'text', text: 'done' });
    await h.page.waitForFunction(() => !document.getElementById('go2').disabled);
    assert.deepEqual(await h.assistantTexts(), ['done']);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), 'q2');
  });
});

test('an empty input sends nothing; Enter while composing sends nothing', async () => {
  await withPage({}, async (h) => {
    await h.sendText('   ', '#q');
    await h.page.fill('#q', 'typed');
    await h.page.evaluate(() => {
      const q = document.getElementById('q');
      q.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
      const legacy = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true });
      Object.defineProperty(legacy, 'keyCode', { get: () => 229 });
      q.dispatchEvent(legacy);
    });
    assert.deepEqual(await h.calls('ask'), []);
    assert.equal(await h.layout(), 'collapsed');
    await h.page.press('#q', 'Shift+Enter');
    await h.page.waitForFunction(() => window.__hostTest.calls.some((c) => c.cmd === 'ask'));
    assert.deepEqual((await h.calls('ask'))[0].args, { prompt: 'typed' });
  });
});

// The word key in lower case means the missing key; in capitals only it is a plain error.
const ERROR_CASES = [
  { desc: 'lower-case key', error: 'no api key configured', bubble: T.noKey, opensApi: true },
  { desc: 'capitalised Key', error: 'Key rejected', bubble: T.noKey, opensApi: true },
  { desc: 'capitals only', error: 'API KEY INVALID', bubble: T.errPrefix + 'API KEY INVALID', opensApi: false },
];

test('errors of ask', async (t) => {
  for (const c of ERROR_CASES) {
    await t.test(c.desc, () => withPage({ manual: ['ask'] }, async (h) => {
      await h.ask('hi');
      await h.emit('ask-chunk', '');
      await h.fail('ask', c.error);
      await h.page.waitForSelector('#log .msg.error');
      assert.deepEqual(await h.texts('#log .msg.error'), [c.bubble]);
      assert.deepEqual(await h.assistantTexts(), [], 'an empty draft is removed');
      assert.equal(await h.light(), 'err');
      if (c.opensApi) await h.page.waitForSelector('[data-pane=api]', { state: 'visible' });
      else assert.equal(await h.page.isVisible('#setPanel'), false);
    }));
  }
});

test('outside texts are shown as text, never as markup', async () => {
  const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  await withPage({ manual: ['ask'] }, async (h) => {
    await h.ask(markup);
    await h.emit('ask-chunk', markup);
    await h.emit('ask-draft-reset', 'tool_call');
    await h.settle('ask', { kind: 'text', text: markup + '!' });
    await h.emit('kelo-progress', { label: markup, detail: markup });
    await h.emit('kelo-done', markup);
    await h.ask('again');
    await h.fail('ask', markup);
    await h.page.waitForSelector('#log .msg.error');
    assert.deepEqual(await h.texts('#log .msg.user'), [markup, 'again']);
    assert.deepEqual(await h.assistantTexts(), [markup, markup + '!', markup]);
    assert.deepEqual(await h.texts('#log .status .stext'), [markup + T.dot + markup]);
    assert.deepEqual(await h.texts('#log .msg.error'), [T.errPrefix + markup]);
    assert.equal(await h.page.$$eval('#log img, #log b', (n) => n.length), 0);
    assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
  });
});

// Each row: a progress payload and the line it shows.
const PROGRESS_CASES = [
  ...Object.entries(PHASES).map(([phase, p]) => ({
    desc: phase, payload: { kind: 'deliver', phase, ...p }, line: p.label + T.dot + p.detail,
  })),
  { desc: 'a text payload', payload: '正在处理', line: '正在处理' },
  { desc: 'a phase without a label', payload: { phase: 'produce' }, line: 'produce' },
  { desc: 'neither label nor phase', payload: { detail: '' }, line: T.working },
  { desc: 'no payload at all', payload: null, line: T.working },
];

test('deliverable progress lines', async (t) => {
  await t.test('texts', () => withPage({}, async (h) => {
    for (const c of PROGRESS_CASES) {
      await h.emit('kelo-progress', c.payload);
      assert.deepEqual(await h.texts('#log .status .stext'), [c.line], c.desc);
    }
    assert.equal(await h.light(), 'busy');
  }));
  await t.test('done marks the line and a new event starts a new line', () => withPage({}, async (h) => {
    await h.emit('kelo-progress', { label: 'A' });
    await h.emit('kelo-done', '交付好了');
    assert.deepEqual(await h.texts('#log .status.done .sicon'), [T.doneIcon]);
    assert.deepEqual(await h.assistantTexts(), ['交付好了']);
    assert.equal(await h.light(), 'idle');
    await h.emit('kelo-progress', { label: 'B' });
    assert.deepEqual(await h.texts('#log .status .stext'), ['A', 'B']);
    assert.deepEqual(await h.texts('#log .status:not(.done) .sicon'), [T.statusIcon]);
  }));
});

// A notice (records the program cannot save) is one line of its own: the
// running request, its draft and the light go on as they were.
test('a notice during a request and outside one', async () => {
  await withPage({ manual: ['ask'] }, async (h) => {
    await h.emit('kelo-notice', '记录 1');
    await h.ask('你好');
    await h.emit('ask-chunk', '草');
    await h.emit('kelo-notice', '记录 2');
    await h.emit('kelo-notice', 42);
    await h.emit('ask-chunk', '稿');
    assert.equal(await h.light(), 'busy');
    await h.settle('ask', { kind: 'text', text: '草稿' });
    await h.page.waitForFunction(() => !document.getElementById('go2').disabled);
    assert.deepEqual(await h.texts('#log .notice'), ['记录 1', '记录 2', '42']);
    assert.deepEqual(await h.assistantTexts(), ['草稿']);
    assert.equal(await h.light(), 'idle');
    await h.emit('kelo-notice', null);
    assert.equal((await h.texts('#log .notice')).length, 3, 'no payload, no line');
  });
});

test('screenshot questions', async (t) => {
  await t.test('a capture is attached to the next prompt', () => withPage({ manual: ['capture_screen', 'ask'] }, async (h) => {
    await h.page.click('#expand');
    await h.page.click('#shot');
    await h.waitPending('capture_screen');
    assert.equal(await h.light(), 'busy');
    await h.settle('capture_screen', 'OCR 文本');
    await h.page.waitForFunction(() => document.querySelectorAll('#log .msg').length === 1);
    assert.deepEqual(await h.assistantTexts(), [T.shotGot]);
    await h.page.click('#go2');
    await h.waitPending('ask');
    const [call] = await h.calls('ask');
    assert.equal(call.args.prompt, T.shotIntro + '\n\nOCR 文本\n\n' + T.myQuestion + T.shotDefault);
    assert.deepEqual(await h.texts('#log .msg.user'), [T.cameraLook]);
    await h.settle('ask', { kind: 'text', text: 'ok' });
    await h.page.waitForFunction(() => !document.getElementById('go2').disabled);
    await h.sendText('plain');
    await h.waitPending('ask');
    assert.equal((await h.calls('ask'))[1].args.prompt, 'plain', 'the capture goes with one prompt only');
  }));
  await t.test('an empty capture and a failed one', () => withPage({ manual: ['capture_screen'] }, async (h) => {
    await h.page.click('#expand');
    await h.page.click('#shot');
    await h.waitPending('capture_screen');
    await h.settle('capture_screen', '');
    await h.page.click('#shot');
    await h.waitPending('capture_screen');
    await h.fail('capture_screen', 'not here');
    await h.page.waitForSelector('#log .msg.error');
    assert.deepEqual(await h.assistantTexts(), [T.shotCancel]);
    assert.deepEqual(await h.texts('#log .msg.error'), [T.shotErr + 'not here']);
    assert.equal(await h.light(), 'err');
  }));
});

test('a new conversation clears the transcript even when reset_conv fails', async () => {
  await withPage({ answers: { reset_conv: { error: 'boom' } } }, async (h) => {
    await h.page.click('#expand');
    await h.emit('kelo-progress', { label: 'A' });
    await h.emit('kelo-done', 'x');
    await h.page.click('#newchat');
    await h.page.waitForFunction(() => document.getElementById('log').children.length === 0);
    assert.equal((await h.calls('reset_conv')).length, 1);
    assert.equal(await h.light(), 'idle');
    await h.emit('kelo-progress', { label: 'B' });
    assert.deepEqual(await h.texts('#log .status .stext'), ['B'], 'the old status line is not reused');
  });
});

test('a request running at a new conversation ends without a word in the new transcript', async () => {
  await withPage({ manual: ['ask'] }, async (h) => {
    await h.ask('还在跑的问题');
    await h.emit('ask-chunk', '旧的草稿');
    await h.page.click('#newchat');
    await h.page.waitForFunction(() => document.getElementById('log').children.length === 0);
    await h.emit('ask-chunk', '不该出现');
    // reset_conv cancelled the turn: its ask fails.
    await h.fail('ask', 'turn: cancelled');
    await h.page.waitForFunction(() => !document.getElementById('go2').disabled);
    assert.equal(await h.page.$eval('#log', (n) => n.children.length), 0);
    assert.equal(await h.light(), 'idle');
    await h.ask('新的问题');
    assert.deepEqual(await h.texts('#log .msg.user'), ['新的问题']);
  });
});

test('Escape closes the settings first, then collapses', async () => {
  await withPage({}, async (h) => {
    await h.page.click('#expand');
    await h.page.click('#settings');
    await h.page.waitForSelector('#setPanel', { state: 'visible' });
    await h.page.keyboard.press('Escape');
    assert.equal(await h.page.isVisible('#setPanel'), false);
    assert.equal(await h.layout(), 'expanded');
    await h.page.keyboard.press('Escape');
    assert.equal(await h.layout(), 'collapsed');
    await h.page.keyboard.press('Escape');
    assert.equal(await h.layout(), 'collapsed');
    const sizes = (await h.calls('resize_window')).map((c) => c.args);
    assert.deepEqual(sizes, [{ w: 480, h: 104 }, { w: 620, h: 360 }, { w: 480, h: 104 }]);
  });
});

test('copying a reply', async () => {
  await withPage({}, async (h) => {
    await h.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await h.page.click('#expand');
    await h.emit('kelo-done', '复制我');
    await h.page.hover('#log .msg.assistant');
    await h.page.click('#log .copy');
    await h.page.waitForSelector('#log .copy.ok');
    assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()), '复制我');
  });
});
