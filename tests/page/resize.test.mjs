// Window resizing by the page: zones, the grip and the window's own notifications.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage } from './support/page_harness.mjs';

const browser = useBrowser();

async function expanded(options, body) {
  const h = await openPage(browser(), options);
  h.fakeClock = options.clock !== undefined;
  try {
    await h.page.click('#expand');
    await pass(h, 300); // past the page's own resizing
    await body(h);
    assert.deepEqual(h.errors, [], 'the page threw');
  } finally {
    await h.close();
  }
}
// Waits on the page's fake clock when it has one: its timers then run in
// order however slowly the browser goes.
const pass = (h, ms) => (h.fakeClock ? h.page.clock.runFor(ms) : h.page.waitForTimeout(ms));
const directSizes = async (h) => (await h.calls('resize_window_direct')).map((c) => c.args);

async function gripPress(h) {
  const box = await h.page.locator('#grip').boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await h.page.mouse.move(at.x, at.y);
  await h.page.mouse.down();
  return at;
}

test('a grip drag towards the top left stops at 420 by 240, and the panel reopens at that size', async () => {
  await expanded({}, async (h) => {
    const at = await gripPress(h);
    await h.page.mouse.move(at.x - 150, at.y - 60, { steps: 3 });
    await h.page.mouse.move(at.x - 900, at.y - 900, { steps: 3 });
    await h.page.mouse.up();
    await h.page.waitForFunction(() => window.__hostTest.calls.some((c) => c.cmd === 'resize_window_direct' && c.args.w === 420 && c.args.h === 240));
    for (const size of await directSizes(h)) assert.ok(size.w >= 420 && size.h >= 240, JSON.stringify(size));
    await h.page.click('#toggle');
    await h.page.click('#expand');
    assert.deepEqual((await h.calls('resize_window')).at(-1).args, { w: 420, h: 240 });
  });
});

test('grip resizes: one call in flight, the newest size next', async () => {
  await expanded({ manual: ['resize_window_direct'] }, async (h) => {
    const at = await gripPress(h);
    await h.page.mouse.move(at.x + 10, at.y + 10);
    await h.waitPending('resize_window_direct');
    await h.page.mouse.move(at.x + 20, at.y + 20);
    await h.page.mouse.move(at.x + 30, at.y + 40);
    await h.page.waitForTimeout(100); // several frames
    assert.deepEqual(await directSizes(h), [{ w: 630, h: 370 }]);
    await h.settle('resize_window_direct', null);
    await h.waitPending('resize_window_direct');
    assert.deepEqual(await directSizes(h), [{ w: 630, h: 370 }, { w: 650, h: 400 }]);
    await h.page.mouse.up(); // applied as a last move: the final size goes once more
    await h.settle('resize_window_direct', null);
    await h.waitPending('resize_window_direct');
    assert.deepEqual((await directSizes(h)).slice(2), [{ w: 650, h: 400 }]);
  });
});

// Each zone: a point at the window's edge and the direction it asks for.
const ZONES = [
  { dir: 'n', x: 310, y: 2 }, { dir: 's', x: 100, y: 357 }, { dir: 'e', x: 617, y: 180 }, { dir: 'w', x: 2, y: 180 },
  { dir: 'ne', x: 617, y: 2 }, { dir: 'nw', x: 2, y: 2 }, { dir: 'sw', x: 2, y: 357 }, { dir: 'se', x: 618, y: 358 },
];

test('resize zones lie on top and start native resize drags', async () => {
  await expanded({}, async (h) => {
    for (const z of ZONES) {
      const hit = await h.page.evaluate(([x, y]) => document.elementFromPoint(x, y).dataset.dir, [z.x, z.y]);
      assert.equal(hit, z.dir, 'on top at ' + z.dir);
      await h.page.mouse.move(z.x, z.y);
      await h.page.mouse.down();
      await h.page.mouse.up();
    }
    assert.deepEqual((await h.calls('start_resize')).map((c) => c.args), ZONES.map((z) => ({ dir: z.dir })));
    const grip = await h.page.evaluate(() => document.elementFromPoint(600, 340).closest('#grip') !== null);
    assert.equal(grip, true, 'the grip lies above the corner zone');
  });
  const h = await openPage(browser(), {});
  try {
    assert.equal(await h.page.evaluate(() => document.elementFromPoint(2, 2).classList.contains('zone')), false, 'no zones while collapsed');
  } finally {
    await h.close();
  }
});

test('resize notifications set the expanded size over the pixel ratio, except while the page resizes or is collapsed', async () => {
  // The page holds notifications for 240 ms after its own resize: on a fake
  // clock, so a slow browser cannot let the hold run out early.
  await expanded({ scale: 2, clock: Date.now() }, async (h) => {
    await h.resized(1601, 999);
    await h.page.click('#toggle');
    await h.resized(960, 208); // collapsed: ignored
    await pass(h, 300);
    await h.page.click('#expand');
    await h.resized(300, 300); // right after the switch: the page's own resize
    assert.deepEqual((await h.calls('resize_window')).at(-1).args, { w: 801, h: 500 });
    await pass(h, 300);
    await h.page.click('#toggle');
    await h.page.click('#expand');
    assert.deepEqual((await h.calls('resize_window')).at(-1).args, { w: 801, h: 500 });
  });
});
