// Confirmation cards: deadline, countdown, consent and refusal; on a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from './support/page_harness.mjs';
import { T } from './page_texts.mjs';

const START = Date.UTC(2026, 0, 5, 9, 0, 0);

const browser = useBrowser();

// A page whose next `ask` answers with `record`; the card is shown on return.
async function cardPage(record, options = {}) {
  const h = await openPage(browser(), { clock: START, manual: ['ask', 'exec_confirmed'], ...options });
  await h.ask('请写文件');
  await h.settle('ask', record);
  await h.page.waitForSelector('#log .card');
  return h;
}
const cardText = (h) => h.page.$eval('#log .card .ctext', (n) => n.textContent);
const allowState = (h) => h.page.$eval('#log .card .allow', (n) => ({ text: n.textContent, disabled: n.disabled }));
const cardFailed = (h) => h.page.$eval('#log .card', (n) => n.classList.contains('failed'));

const confirmRecord = (overrides = {}) => ({
  kind: 'confirm',
  summary: '写入文件「a.txt」',
  created_at_ms: START,
  expires_at_ms: START + 180000,
  ttl_seconds: 180,
  actions: [{ tool: 'write_file', args: { path: '/tmp/a.txt', content: 'x' }, summary: '写入文件「a.txt」', expires_at_ms: START + 180000 }],
  ...overrides,
});
const valid = (remaining) => T.confirmLead + '写入文件「a.txt」' + T.confirmAsk + T.parenOpen + remaining + T.parenClose;

test('the countdown: minutes rounded up from 60 s on, seconds below, then expiry', async () => {
  const h = await cardPage(confirmRecord());
  try {
    assert.equal(await cardText(h), valid('3' + T.minutes));
    assert.equal(await h.light(), 'busy');
    await h.page.clock.runFor(61000); // 119 s left
    assert.equal(await cardText(h), valid('2' + T.minutes));
    await h.page.clock.runFor(60000); // 59 s left
    assert.equal(await cardText(h), valid('59' + T.seconds));
    await h.page.clock.runFor(59000); // the deadline
    assert.equal(await cardText(h), T.expiredText);
    assert.deepEqual(await allowState(h), { text: T.expiredBtn, disabled: true });
    assert.equal(await h.light(), 'idle');
    assert.equal(await h.page.isEnabled('#log .card .deny'), true, 'refusing stays possible');
    assert.deepEqual(await h.calls('exec_confirmed'), []);
  } finally {
    await h.close();
  }
});

// Each row: a record's times and what its card shows at once.
const DEADLINE_CASES = [
  { desc: 'no times at all: expired at once', record: { expires_at_ms: undefined, actions: [{ tool: 'write_file' }] }, text: T.expiredText },
  { desc: 'no record deadline: the earliest action', record: { expires_at_ms: 0, actions: [{ expires_at_ms: START + 120000 }, { expires_at_ms: START + 30500 }, { expires_at_ms: 0 }] }, text: valid('31' + T.seconds) },
  { desc: 'a non-number deadline counts as none', record: { expires_at_ms: '9999999999999', actions: [] }, text: T.expiredText },
  { desc: 'a deadline already passed', record: { expires_at_ms: START - 1 }, text: T.expiredText },
];

test('the deadline rule', async (t) => {
  for (const c of DEADLINE_CASES) {
    await t.test(c.desc, async () => {
      const h = await cardPage(confirmRecord(c.record));
      try {
        assert.equal(await cardText(h), c.text);
      } finally {
        await h.close();
      }
    });
  }
});

test('"allow" sends the record\'s actions unchanged', async () => {
  const actions = [
    { tool: 'run_shell', args: { command: 'echo "a b" | wc -c', purpose: '数一数' }, summary: '运行命令', expires_at_ms: START + 180000, extra: { nested: [1, null, true] } },
    { tool: 'mcp__srv__tool', args: { text: '«quotes» \u2028 line' }, summary: 'MCP', expires_at_ms: START + 170000 },
  ];
  const h = await cardPage(confirmRecord({ actions }));
  try {
    await h.page.click('#log .card .allow');
    await h.waitPending('exec_confirmed');
    const [call] = await h.calls('exec_confirmed');
    assert.deepEqual(call.args, { actions });
    assert.equal(await h.page.$$eval('#log .card button', (n) => n.length), 0);
    assert.equal(await h.light(), 'busy');
  } finally {
    await h.close();
  }
});

// Each row: the answer of exec_confirmed and what the card then shows. The
// program resolves what succeeded and rejects what refused, failed or ran
// nothing; the words of the answer decide nothing.
const ANSWER_CASES = [
  { desc: 'success', answer: '好了,搞定 1 个', mark: T.tick, light: 'idle' },
  { desc: 'a success whose output speaks of failure', answer: '失败的测试数: 0', mark: T.tick, light: 'idle' },
  { desc: 'a success that quotes an expiry', answer: '确认已过期', mark: T.tick, light: 'idle' },
  { desc: 'expired in the program', error: '确认已过期(180 秒内有效),请重新发起。', mark: T.cross, light: 'err' },
  { desc: 'a failed call', error: 'bridge down', mark: T.cross, light: 'err' },
  { desc: 'a failure whose output reads fine', error: 'checking notes', mark: T.cross, light: 'err' },
];

test('answers of exec_confirmed', async (t) => {
  for (const c of ANSWER_CASES) {
    await t.test(c.desc, async () => {
      const h = await cardPage(confirmRecord());
      try {
        await h.page.click('#log .card .allow');
        await h.waitPending('exec_confirmed');
        if (c.error) await h.fail('exec_confirmed', c.error);
        else await h.settle('exec_confirmed', c.answer);
        await h.page.waitForFunction(() => !document.getElementById('light').classList.contains('busy'));
        assert.equal(await cardText(h), c.mark + (c.error || c.answer));
        assert.equal(await h.light(), c.light);
        assert.equal(await cardFailed(h), c.mark === T.cross, 'the error style goes with the cross');
      } finally {
        await h.close();
      }
    });
  }
});

test('"allow" a second after the deadline, before the next refresh, sends nothing', async () => {
  const h = await cardPage(confirmRecord({ expires_at_ms: START + 10000, actions: [] }));
  try {
    await h.page.clock.runFor(9500);
    assert.equal(await cardText(h), valid('1' + T.seconds));
    await h.page.clock.setSystemTime(START + 11000); // time moves on, no timer has fired yet
    await h.page.click('#log .card .allow');
    assert.equal(await cardText(h), T.expiredText);
    assert.deepEqual(await h.calls('exec_confirmed'), []);
  } finally {
    await h.close();
  }
});

test('"deny" cancels without telling the program', async () => {
  const h = await cardPage(confirmRecord());
  try {
    await h.page.click('#log .card .deny');
    assert.equal(await cardText(h), T.cancelled);
    assert.equal(await h.page.$$eval('#log .card button', (n) => n.length), 0);
    assert.equal(await h.light(), 'idle');
    await h.page.clock.runFor(200000);
    assert.equal(await cardText(h), T.cancelled, 'the countdown stopped');
    assert.deepEqual(await h.calls('exec_confirmed'), []);
  } finally {
    await h.close();
  }
});

test('a card drops an empty draft, and several cards count down side by side', async () => {
  const h = await openPage(browser(), { clock: START, manual: ['ask'] });
  try {
    await h.ask('one');
    await h.emit('ask-chunk', '');
    await h.settle('ask', confirmRecord());
    await h.page.clock.runFor(30000);
    await h.ask('two');
    await h.settle('ask', confirmRecord({ expires_at_ms: START + 30000 + 50000 }));
    await h.page.waitForFunction(() => document.querySelectorAll('#log .card').length === 2);
    await h.page.clock.runFor(1000);
    assert.deepEqual(await h.texts('#log .card .ctext'), [valid('3' + T.minutes), valid('49' + T.seconds)]);
    assert.deepEqual(await h.assistantTexts(), []);
  } finally {
    await h.close();
  }
});

const deniedAction = {
  tool: 'run_shell', args: { command: 'rm -rf /' }, summary: '运行命令:rm -rf /(不能运行)', denied: true, expires_at_ms: START + 180000,
};

test('a card of commands the policy denies asks nothing', async () => {
  const h = await cardPage(confirmRecord({ denied: true, summary: deniedAction.summary, actions: [deniedAction] }));
  try {
    assert.equal(await cardText(h), T.deniedLead + deniedAction.summary);
    assert.equal(await h.page.$$eval('#log .card button', (n) => n.length), 0, 'no allow, no deny');
    assert.equal(await cardFailed(h), true);
    assert.equal(await h.light(), 'err');
    await h.page.clock.runFor(200000);
    assert.equal(await cardText(h), T.deniedLead + deniedAction.summary, 'no countdown');
    assert.deepEqual(await h.calls('exec_confirmed'), []);
  } finally {
    await h.close();
  }
});

test('"allow" on a card that also holds a denied command sends only what can run', async () => {
  const writeAction = confirmRecord().actions[0];
  const h = await cardPage(confirmRecord({ actions: [deniedAction, writeAction] }));
  try {
    await h.page.click('#log .card .allow');
    await h.waitPending('exec_confirmed');
    const [call] = await h.calls('exec_confirmed');
    assert.deepEqual(call.args, { actions: [writeAction] });
  } finally {
    await h.close();
  }
});
