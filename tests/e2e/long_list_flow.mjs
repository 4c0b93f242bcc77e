// The browser flow of long lists in the brivel program (harness.mjs): a data folder seeded with
// one picked profile of 12,001 bills (the page benchmark's fixture), the program started on it,
// and its page driven in headless Chromium. The page holds only the rows around what is on
// screen and asks the app for others as it scrolls; once the rows on screen are there, the
// page is still.
//
//   node long_list_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import { check, expect, failSetup, finish, openBrowser, settle, setUp, startSeeded } from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node long_list_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-long-list',
});
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-long-list-');
const runs = [];

// Every action the page posts, in order.
const posts = [];
page.on('request', (request) => {
  if (request.url().endsWith('/action')) posts.push(JSON.parse(request.postData() ?? '{}'));
});

// What the user sees of the long list on screen (of the top-most sheet, when one is open):
// whether a row sits at the middle of what shows it, and whether any of that shows a
// placeholder (room kept for rows not on the page).
const onScreen = () => page.evaluate(() => {
  const sheets = document.querySelectorAll('.sheet');
  const scope = sheets.length ? sheets[sheets.length - 1] : document;
  const view = sheets.length ? scope.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const top = Math.max(0, view.top);
  const bottom = Math.min(window.innerHeight, view.bottom);
  const shown = (el) => {
    const box = el.getBoundingClientRect();
    return box.height > 0 && box.bottom > top && box.top < bottom ? box : null;
  };
  const middle = (top + bottom) / 2;
  const rows = [...scope.querySelectorAll('[data-rows-action] .row[role="listitem"]')].map(shown).filter(Boolean);
  return {
    rowAtMiddle: rows.some((box) => box.top <= middle && box.bottom >= middle),
    blank: [...scope.querySelectorAll('[data-rows-action] .row-placeholder')].some(shown),
  };
});

// Whether the page comes to rest and stays there: it settles (every post answered and drawn,
// the rows and the offset unchanged for a few frames), and it posts nothing more while it
// settles once again.
async function stillAfterward() {
  if (!(await settle(page).then(() => true, () => false))) return false;
  const seen = posts.length;
  await settle(page);
  return posts.length === seen;
}

// The page is still after `what`: no more posts, and the rows on screen are there.
async function expectStill(what) {
  const from = posts.length;
  const still = await stillAfterward();
  const asked = posts.slice(from).map((p) => `${p.event} ${p.value ?? ''}/${p.rows ?? ''}`);
  expect(still, `${what}: the page keeps posting (${asked.length} posts: ${asked.slice(-6).join(', ')})`);
  const screen = await onScreen();
  expect(screen.rowAtMiddle && !screen.blank, `${what}: the window is not covered by rows: ${JSON.stringify(screen)}`);
}

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 12001 });
  runs.push(app);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();

  await check('a long list scrolled away and back shows its rows and then stays still', async () => {
    await expectStill('the first page');
    for (const [what, y] of [['scrolled down', 300000], ['scrolled to the end', 1e9], ['scrolled back to the top', 0]]) {
      await page.evaluate((to) => window.scrollTo(0, to), y);
      await expectStill(what);
    }
  });

  // The rows an answer brings are laid out a frame after they come, at their own heights: the
  // window they cover is judged then, not by the estimate they stood at before.
  await check('a scroll past the rows on the page asks for the rows there once', async () => {
    for (const y of [3000, 9000, 20000]) {
      const from = posts.length;
      await page.evaluate((to) => window.scrollTo(0, to), y);
      await expectStill(`scrolled to ${y}`);
      const asked = posts.slice(from).filter((p) => p.event === 'scroll').map((p) => `${p.value}/${p.rows}`);
      expect(asked.length === 1, `scrolled to ${y}: ${asked.length} asks for rows (${asked.join(', ')})`);
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await expectStill('scrolled back to the top');
  });

  // Lists first built after the bills list said its window take a first window that fills the
  // screen though their rows are not as tall as a bill's card (a checklist's rows are about half
  // as tall): the page asks for none of their rows until it is still again.
  await check('a month pushed and its checklist opened show rows from their first answer, with no ask for more', async () => {
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    expect(await stillAfterward(), 'the forecast keeps posting');
    const steps = [
      ['the month pushed', () => page.locator('[data-id="monthRow"]:visible').first().click(), '[data-id="monthSummary"]'],
      ['its checklist opened', () => page.locator('[data-id="monthSummary"]:visible').click(), '[data-id="unpaidBill"]'],
    ];
    try {
      for (const [what, act, shown] of steps) {
        const from = posts.length;
        await act();
        await page.locator(`${shown}:visible`).first().waitFor();
        await expectStill(what);
        const asked = posts.slice(from).filter((p) => p.event === 'scroll').map((p) => `${p.value}/${p.rows}`);
        expect(asked.length === 0, `${what}: the page asked for rows ${asked.length} times (${asked.join(', ')})`);
      }
    } finally {
      // Back to the bills list for the next check, whatever was opened.
      if ((await page.locator('.sheet').count()) > 0) {
        await page.locator('.sheet [data-id="close"]:visible').last().click();
        await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
      }
      if ((await page.locator('button.nav-back:visible').count()) > 0) await page.locator('button.nav-back:visible').last().click();
      await page.locator('[data-id="monthRow"]:visible').first().waitFor();
      await page.locator('.tab-bar .tab-item').first().click();
      await page.locator('[data-id="billRow"]:visible').first().waitFor();
    }
  });

  await check('a month of a long list stays still after a bill is ticked in its checklist and the sheet closes', async () => {
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await page.locator('[data-id="monthRow"]:visible').first().click();
    // The month's summary (its last row) opens the checklist.
    await page.locator('[data-id="monthSummary"]:visible').click();
    const unpaid = page.locator('[data-id="unpaidBill"]:visible').first();
    await unpaid.waitFor();
    const before = await unpaid.innerText();
    await unpaid.click();
    await page.waitForFunction((b) => (document.querySelector('[data-id="unpaidBill"]')?.innerText ?? '') !== b, before);
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
    await expectStill('the month after the checklist closed');
    await page.screenshot({ path: join(options.out, 'long-month.png'), animations: 'disabled' });
    // Still enough to be used: its back button is there to tap.
    await page.locator('button.nav-back:visible').last().click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir: options.out });
}
