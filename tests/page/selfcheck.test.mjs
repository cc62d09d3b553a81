// The page's built-in self-check against its stub host, as a plain browser runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, PAGE_URL } from './support/page_harness.mjs';
import { T } from './page_texts.mjs';

const REPLAY_URL = PAGE_URL + '?replay';
const CHECKS = [
  'safeReply', 'streamTranscriptPreserved', 'progressLineVisible', 'progressLineDone', 'confirmShown',
  'confirmExpiryVisible', 'confirmMissingExpiryRejected', 'confirmExecuted', 'settingsButtonVisible',
  'settingsPanelVisible', 'settingsOverviewDefault', 'apiInputNested', 'apiSettingsVisible', 'apiProviderCount',
  'routeTreeHidden', 'apiSwitchCall', 'apiAddFormVisible', 'settingsStatusCall', 'settingsExitVisible',
  'settingsExitCloses', 'resizeGripVisible', 'resizeGripDirectResizes', 'invokeSequence',
];

const browser = useBrowser();

async function replay(viewport) {
  const h = await openPage(browser(), { host: false, url: REPLAY_URL, viewport });
  await h.page.waitForFunction(() => document.body.dataset.replayDone === 'true', null, { timeout: 60000 });
  const result = await h.page.evaluate(() => ({
    ...window.__KELO_REPLAY_RESULT__,
    ok: window.__KELO_REPLAY_RESULT__.ok,
    attribute: document.body.dataset.replayOk,
    sameCalls: window.__KELO_REPLAY_RESULT__.calls === window.__KELO_REPLAY_CALLS__,
  }));
  return { h, result };
}

test('every check passes in a large enough window', async () => {
  const { h, result } = await replay({ width: 800, height: 600 });
  try {
    assert.deepEqual(Object.keys(result.checks), CHECKS);
    assert.deepEqual(Object.entries(result.checks).filter(([, passed]) => !passed), []);
    assert.equal(result.ok, true);
    assert.equal(result.attribute, 'true');
    assert.equal('error' in result, false);
    assert.equal(result.sameCalls, true);
    const cmds = result.calls.map((c) => c.cmd);
    assert.deepEqual(cmds.slice(0, 2), ['has_key', 'resize_window']);
    const [action] = result.calls.find((c) => c.cmd === 'exec_confirmed').args.actions;
    assert.deepEqual(action, {
      tool: T.replayTool, args: { path: T.replayPath, content: T.replayContent }, summary: T.replaySummary,
      created_at_ms: action.created_at_ms, expires_at_ms: action.created_at_ms + 180000, ttl_seconds: 180,
    });
    assert.deepEqual(h.requests, [REPLAY_URL]);
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('a failed check leaves ok false, and the walk still ends', async () => {
  // Too narrow for the grip drag of the walk to pass 620 px.
  const { h, result } = await replay({ width: 460, height: 300 });
  try {
    assert.deepEqual(Object.entries(result.checks).filter(([, passed]) => !passed).map(([name]) => name), ['resizeGripDirectResizes']);
    assert.equal(result.ok, false);
    assert.equal(result.attribute, 'false');
    assert.equal(result.checks.invokeSequence, true, 'the checks after the failed one ran');
  } finally {
    await h.close();
  }
});

const stubProviders = () => [
  [T.deepseekLabel, T.defaultModel, T.dsRole, process.env.KELO_DEEPSEEK_BASE_URL, [T.dsCap1, T.dsCap2, T.dsCap3, T.dsCap4]],
  [T.arkLabel, T.arkModel, T.arkRole, process.env.KELO_ARK_BASE_URL, [T.arkCap1, T.arkCap2, T.arkCap3, T.arkCap4]],
  [T.qwenLabel, T.qwenModel, T.qwenRole, process.env.KELO_QWEN_BASE_URL, [T.qwenCap1, T.qwenCap2, T.qwenCap3, T.qwenCap4]],
];

test('the stub answers with its providers on the built-in endpoints, and binds like the program', async () => {
  const { h } = await replay({ width: 820, height: 540 });
  try {
    await h.page.click('#settings');
    await h.page.click('[data-tab=api]');
    await h.page.waitForFunction((done) => document.getElementById('setMsg').textContent === done, T.refreshed);
    const cards = await h.page.$$eval('#apiList .prov', (nodes) => nodes.map((n) => ({
      line: n.querySelector('.pline').textContent,
      caps: [...n.querySelectorAll('.pill')].map((p) => p.textContent),
      active: n.classList.contains('active'),
    })));
    assert.deepEqual(cards, stubProviders().map(([, model, role, base, caps], i) => ({
      line: model + T.dot + role + T.dot + base + T.chatPath, caps, active: i === 1, // the walk enabled the second
    })));
    assert.equal(await h.page.$eval('#setUpdate', (n) => n.textContent), T.upToDate + T.stubVersion);
    if (await h.page.isHidden('#apiAddForm')) await h.page.click('#apiAdd'); // the walk left it open
    await h.page.fill('#apiName', 'Mine!');
    await h.page.fill('#apiKey', 'k');
    await h.page.click('#apiBind');
    await h.page.waitForFunction((done) => document.getElementById('setMsg').textContent === done, T.bound);
    const added = await h.page.$eval('#apiList .prov:last-child', (n) => ({
      name: n.querySelector('.pname').textContent, line: n.querySelector('.pline').textContent, active: n.classList.contains('active'),
    }));
    assert.deepEqual(added, {
      name: 'Mine!' + T.currentBadge,
      line: T.openaiModel + T.dot + T.customRole + T.dot + process.env.KELO_OPENAI_BASE_URL + T.chatPath,
      active: true,
    });
  } finally {
    await h.close();
  }
});

test('with the shell\'s host present, ?replay runs no walk against it', async () => {
  const h = await openPage(browser(), { url: REPLAY_URL });
  try {
    await h.page.waitForTimeout(1000);
    assert.equal(await h.page.evaluate(() => '__KELO_REPLAY_RESULT__' in window || 'replayDone' in document.body.dataset), false);
    assert.deepEqual((await h.calls()).map((c) => c.cmd), ['has_key', 'resize_window']);
  } finally {
    await h.close();
  }
});
