// The settings overlay: status rendering, binding, switching, saving, updates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from './support/page_harness.mjs';
import { T } from './page_texts.mjs';

const BASE = {
  deepseek: process.env.KELO_DEEPSEEK_BASE_URL,
  qwen: process.env.KELO_QWEN_BASE_URL,
  ark: process.env.KELO_ARK_BASE_URL,
  openai: process.env.KELO_OPENAI_BASE_URL,
};

const browser = useBrowser();

const provider = (id, label, fields = {}) => ({
  id, label, model: id + '-model', base_url: 'https://' + id + '.test/v1', chat_url: 'https://' + id + '.test/v1/chat/completions',
  key_configured: true, enabled: true, active: false, source: 'user', role: label + ' role', caps: ['A', 'B'], ...fields,
});
const STATUS = {
  model: { provider: 'One', name: 'one-model', api_url: 'https://one.test/v1/chat/completions', key_configured: true, enabled: true },
  api: { providers: [provider('one', 'One', { active: true }), provider('two', 'Two')] },
  agent: { mode: 'external', cmd: 'claude -p {}', cmd_configured: true },
  safety: { danger_confirm: true, rollback_manifest: false, shell_timeout_seconds: 30, html_sanitizer: true },
  reliability: { gold_cases_total: 25, automated_cases: 23, replay_cases: 2, capabilities: [{ capability: 'code.edit', level: 'L3' }, { level: 'L1' }] },
  paths: { config_dir: '/h/.kelo', memory: '/h/.kelo/memory.md' },
};

async function withSettings(options, body, tab) {
  const h = await openPage(browser(), { ...options, answers: { settings_status: { value: STATUS }, ...(options.answers || {}) } });
  try {
    await h.page.click('#expand');
    await h.page.click('#settings');
    await h.page.waitForFunction((pending) => !pending.includes(document.getElementById('setMsg').textContent), [T.loading, T.dash]);
    if (tab) await h.page.click(`[data-tab=${tab}]`);
    await body(h);
    assert.deepEqual(h.errors, [], 'the page threw');
  } finally {
    await h.close();
  }
}
const text = (h, selector) => h.page.$eval(selector, (n) => n.textContent);
const message = (h) => text(h, '#setMsg');
// Opens the add form and waits for its own focus move to the key field.
async function openAddForm(h) {
  if (await h.page.isVisible('#apiAddForm')) await h.page.click('#apiAdd');
  await h.page.click('#apiAdd');
  await h.page.waitForFunction(() => document.activeElement.id === 'apiKey');
}
const callsSettled = (h, cmd, n) => h.page.waitForFunction(([c, k]) => window.__hostTest.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

test('a status record on every tab', async () => {
  await withSettings({}, async (h) => {
    assert.equal(await message(h), T.refreshed);
    assert.equal(await text(h, '#setHeroModel'), 'One' + T.slash + 'one-model');
    assert.equal(await text(h, '#setHeroEndpoint'), 'https://one.test/v1/chat/completions');
    assert.equal(await text(h, '#setHeroEngine'), T.externalLabel);
    assert.equal(await text(h, '#setRowApi'), T.on + T.dot + '2' + T.boundCurrent + 'One');
    assert.equal(await text(h, '#setRowReliability'), '25' + T.goldCases + '2' + T.replaySuffix);
    assert.equal(await text(h, '#setApiSummary'), T.on + T.dot + '2' + T.boundMid + '2' + T.enabledMid + 'One');
    assert.deepEqual(await h.texts('#apiList .prov .pline'), [
      'one-model' + T.dot + 'One role' + T.dot + 'https://one.test/v1/chat/completions',
      'two-model' + T.dot + 'Two role' + T.dot + 'https://two.test/v1/chat/completions',
    ]);
    assert.deepEqual(await h.texts('#apiList .prov button'), [T.btnClose, T.btnEnable]);
    assert.deepEqual(await h.texts('#apiList .prov.active .badge'), [T.currentBadge]);
    assert.equal(await h.page.isVisible('#agentCmd'), false, 'the command field shows only on the model tab');
    await h.page.click('[data-tab=model]');
    assert.equal(await h.page.inputValue('#agentCmd'), 'claude -p {}');
    assert.equal(await h.page.getAttribute('[data-mode=external]', 'class'), 'btn sel');
    assert.equal(await text(h, '#setSafeRollback'), T.off);
    assert.equal(await text(h, '#setSafeShell'), '30' + T.secSuffix);
    assert.equal(await text(h, '#setRelGold'), '25' + T.perAutomated + '23');
    assert.deepEqual(await h.texts('#setRelLedger .pill'), ['code.edit' + T.dot + 'L3', T.dash + T.dot + 'L1']);
    assert.equal(await text(h, '#setPathMemory'), '/h/.kelo/memory.md');
    assert.equal(await text(h, '#setTitle'), T.tabModel);
  });
});

test('no providers and no model: the red mark and the defaults', async () => {
  await withSettings({ answers: { settings_status: { value: {} } } }, async (h) => {
    assert.equal(await text(h, '#setRowApi'), T.off + T.connectHere);
    assert.equal(await text(h, '#setHeroModel'), T.defaultProvider + T.slash + T.defaultModel);
    assert.equal(await text(h, '#setHeroEndpoint'), BASE.deepseek + T.chatPath);
    assert.equal(await text(h, '#apiList'), T.noProviders);
    assert.equal(await text(h, '#setPathConfig'), T.cfgDirDefault);
  });
});

test('a failed settings_status renders the stand-by record', async () => {
  await withSettings({ answers: { settings_status: { error: 'x' }, has_key: { value: true }, get_agent: { error: 'y' } } }, async (h) => {
    assert.equal(await message(h), T.partial);
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c !== 'resize_window'),
      ['has_key', 'settings_status', 'get_agent', 'has_key', 'update_status']);
    assert.equal(await text(h, '#setRowApi'), T.off + T.connectHere, 'a key without providers is not ready');
    assert.equal(await text(h, '#setHeroEngine'), T.localLabel);
    assert.equal(await text(h, '#setSafeShell'), '25' + T.secSuffix);
  });
});

test('provider cards switch with enabled true, the active one with false', async (t) => {
  for (const [index, enabled, id] of [[0, false, 'one'], [1, true, 'two']]) {
    await t.test(id, () => withSettings({}, async (h) => {
      await h.page.click(`#apiList .prov:nth-child(${index + 1}) button`);
      await callsSettled(h, 'settings_status', 2);
      assert.deepEqual((await h.calls('set_api_provider_enabled'))[0].args, { id, enabled });
      assert.equal(await h.light(), 'idle');
    }, 'api'));
  }
  await t.test('a failed switch', () => withSettings({ answers: { set_api_provider_enabled: { error: 'nope' } } }, async (h) => {
    await h.page.click('#apiList .prov:nth-child(2) button');
    await h.page.waitForFunction(() => document.getElementById('light').classList.contains('err'));
    assert.equal(await message(h), T.switchFail + 'nope');
  }, 'api'));
});

// Each row: what the user types in the add form and what save_api_provider gets.
const BIND_CASES = [
  {
    desc: 'a key alone',
    fields: { apiKey: '  sk-abc  ' },
    args: { id: 'auto', label: '', baseUrl: '', model: '', apiKey: 'sk-abc', activate: true },
    busyText: T.bindingAuto,
  },
  {
    desc: 'fields are trimmed, the detected label fills an empty name, nothing else is filled in',
    fields: { apiBase: ' https://dashscope.example/v1 ', apiKey: 'sk-proj-x' },
    args: { id: 'auto', label: T.qwenLabel, baseUrl: 'https://dashscope.example/v1', model: '', apiKey: 'sk-proj-x', activate: true },
    busyText: T.binding,
  },
  {
    desc: 'a typed name wins',
    fields: { apiName: ' 我的 ', apiModel: ' m ', apiKey: 'k' },
    args: { id: 'auto', label: '我的', baseUrl: '', model: 'm', apiKey: 'k', activate: true },
    busyText: T.bindingAuto,
  },
];

test('binding a provider', async (t) => {
  for (const c of BIND_CASES) {
    await t.test(c.desc, () => withSettings({ manual: ['save_api_provider'] }, async (h) => {
      await openAddForm(h);
      for (const [id, value] of Object.entries(c.fields)) await h.page.fill('#' + id, value);
      await h.page.click('#apiBind');
      await h.waitPending('save_api_provider');
      assert.equal(await message(h), c.busyText);
      assert.deepEqual((await h.calls('save_api_provider'))[0].args, c.args);
      await h.settle('save_api_provider', STATUS);
      await h.page.waitForFunction((done) => document.getElementById('setMsg').textContent === done, T.bound);
      assert.equal(await h.page.isVisible('#apiAddForm'), false);
      assert.equal(await h.page.inputValue('#apiKey'), '');
    }, 'api'));
  }
  await t.test('a failed binding keeps the form and its values', () => withSettings({ answers: { save_api_provider: { error: '401' } } }, async (h) => {
    await openAddForm(h);
    await h.page.fill('#apiKey', 'sk-bad');
    await h.page.click('#apiBind');
    await h.page.waitForFunction(() => document.getElementById('light').classList.contains('err'));
    assert.equal(await message(h), T.bindFail + '401');
    assert.equal(await h.page.isVisible('#apiAddForm'), true);
    assert.equal(await h.page.inputValue('#apiKey'), 'sk-bad');
  }, 'api'));
});

// Each row: typed fields and the hints shown (detection box, base URL and model placeholders).
const HINT_CASES = [
  { desc: 'nothing typed', fields: {}, detect: T.waitKey, base: T.baseNone, model: T.modelNone },
  { desc: 'a key of no known shape', fields: { apiKey: 'abc' }, detect: T.autoLabel + T.canBind, base: T.baseNone, model: T.modelNone, name: T.autoLabel },
  { desc: 'the base URL names dashscope over a key of another shape', fields: { apiBase: 'https://DashScope.x', apiKey: 'sk-proj-1' }, detect: T.qwenLabel + T.canBind, base: T.optional + BASE.qwen, model: T.optional + T.qwenModel, name: T.qwenLabel },
  { desc: 'the DashScope host word', fields: { apiBase: 'https://x.' + new URL(BASE.qwen).hostname.split('.').slice(-2).join('.') }, detect: T.qwenLabel, base: T.optional + BASE.qwen, model: T.optional + T.qwenModel },
  { desc: 'the Ark host', fields: { apiBase: BASE.ark }, detect: T.arkLabel, base: T.optional + BASE.ark, model: T.optional + T.arkModel },
  { desc: 'a Chinese name', fields: { apiName: T.douBao }, detect: T.arkLabel, base: T.optional + BASE.ark, model: T.optional + T.arkModel },
  { desc: 'deepseek first', fields: { apiModel: 'DeepSeek-qwen' }, detect: T.deepseekLabel, base: T.optional + BASE.deepseek, model: T.optional + T.defaultModel },
  { desc: 'a project key', fields: { apiKey: 'sk-proj-abc' }, detect: T.openaiLabel + T.canBind, base: T.optional + BASE.openai, model: T.optional + T.openaiModel, name: T.openaiLabel },
];

test('provider detection hints', async () => {
  await withSettings({}, async (h) => {
    for (const c of HINT_CASES) {
      await openAddForm(h); // afresh: empty fields
      for (const [id, value] of Object.entries(c.fields)) await h.page.fill('#' + id, value);
      const shown = await h.page.evaluate(() => ({
        detect: document.getElementById('apiDetect').textContent,
        base: document.getElementById('apiBase').placeholder,
        model: document.getElementById('apiModel').placeholder,
        name: document.getElementById('apiName').placeholder,
      }));
      assert.deepEqual(shown, { detect: c.detect, base: c.base, model: c.model, name: c.name || T.fNamePh }, c.desc);
    }
  }, 'api');
});

test('saving the engine, and a refresh restoring what the record holds', async () => {
  await withSettings({}, async (h) => {
    await h.page.click('[data-mode=deepseek]');
    assert.equal(await h.page.isVisible('#agentCmd'), false);
    await h.page.click('#setRefresh');
    await callsSettled(h, 'settings_status', 2);
    await h.page.waitForSelector('#agentCmd', { state: 'visible' });
    await h.page.fill('#agentCmd', '  my-agent {}  ');
    await h.page.click('#setSave');
    await h.page.waitForFunction((done) => document.getElementById('setMsg').textContent === done, T.saved);
    assert.deepEqual((await h.calls('save_agent'))[0].args, { mode: 'external', cmd: 'my-agent {}' });
    assert.equal(await h.light(), 'idle');
  }, 'model');
  await withSettings({ answers: { save_agent: { error: '找不到用户目录' } } }, async (h) => {
    await h.page.click('#setSave');
    await h.page.waitForFunction(() => document.getElementById('light').classList.contains('err'));
    assert.equal(await message(h), T.saveFail + '找不到用户目录');
  }, 'model');
});

// Each row: the update record (or a failed call) and the update line.
const UPDATE_CASES = [
  { desc: 'up to date', update: { ok: true, has_update: false, current_version: '1.0' }, line: T.upToDate + '1.0' },
  { desc: 'a failed check', update: { ok: false, current_version: '1.0', error: 'offline' }, line: T.curPrefix + '1.0' + T.cantCheckSuffix },
  { desc: 'no versions', update: { ok: false }, line: T.curPrefix + T.dash + T.cantCheckSuffix },
  { desc: 'a failed call', error: 'x', line: T.cantCheck },
  {
    desc: 'a newer version with its link', update: { ok: true, has_update: true, current_version: '1.0', latest_version: '<b>2.0</b>', download_url: 'https://x.test/k.dmg' },
    line: T.found + '<b>2.0</b>' + T.curMid + '1.0 ' + T.download, opens: { url: 'https://x.test/k.dmg' },
  },
  { desc: 'a newer version without a link', update: { ok: true, has_update: true, current_version: '1.0' }, line: T.found + '1.0' + T.curMid + '1.0 ' + T.download, opens: {} },
];

test('update lines', async (t) => {
  for (const c of UPDATE_CASES) {
    await t.test(c.desc, () => withSettings({ answers: { update_status: c.error ? { error: c.error } : { value: c.update } } }, async (h) => {
      await h.page.waitForFunction((checking) => document.getElementById('setUpdate').textContent !== checking, T.checking);
      assert.equal(await text(h, '#setUpdate'), c.line);
      assert.equal(await h.page.$$eval('#setUpdate button', (n) => n.length), c.opens ? 1 : 0);
      if (c.opens) {
        await h.page.click('#setUpdate button');
        await callsSettled(h, 'open_update_url', 1);
        assert.deepEqual((await h.calls('open_update_url'))[0].args, c.opens);
      }
    }));
  }
  await t.test('a failed download page', () => withSettings({ answers: {
    update_status: { value: { ok: true, has_update: true, current_version: '1', latest_version: '2' } },
    open_update_url: { error: '只允许打开' },
  } }, async (h) => {
    await h.page.click('#setUpdate button');
    await h.page.waitForFunction((m) => document.getElementById('setMsg').textContent.startsWith(m), T.openFail);
    assert.equal(await message(h), T.openFail + '只允许打开');
  }));
});

test('the narrow layout at 620 px and the column at the larger presets', async () => {
  await withSettings({}, async (h) => {
    const navDirection = () => h.page.$eval('#setNav', (n) => getComputedStyle(n).flexDirection);
    assert.equal(await navDirection(), 'row');
    assert.equal(await h.page.isVisible('#setNav h2'), false);
    await h.page.click('[data-preset="1"]');
    assert.deepEqual((await h.calls('resize_window')).at(-1).args, { w: 820, h: 540 });
    await h.page.setViewportSize({ width: 820, height: 540 });
    assert.equal(await navDirection(), 'column');
    assert.equal(await h.page.isVisible('#setNav h2'), true);
  }, 'window');
});

test('the overlay loads afresh on every open and closes by each control', async () => {
  await withSettings({}, async (h) => {
    for (const close of ['#setClose', '#setClose2', '#setExit', '#settings']) {
      await h.page.evaluate((selector) => document.querySelector(selector).click(), close);
      assert.equal(await h.page.isVisible('#setPanel'), false, close);
      await h.page.click('#settings');
      await h.page.waitForSelector('#setPanel', { state: 'visible' });
    }
    assert.equal((await h.calls('settings_status')).length, 5);
    assert.equal(await h.page.isVisible('[data-pane=overview]'), true, 'opens on the overview');
    await h.page.click('[data-open=reliability]');
    assert.equal(await text(h, '#setTitle'), T.tabReliability);
  });
});
