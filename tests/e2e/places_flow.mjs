// Where a phone user left each screen, kept over a long session (harness.mjs), on a data folder
// seeded with one picked profile of 1,000 bills (the page benchmark's fixture): the bills list
// read far down and left part way, then three months of the forecast each read far down, and
// the bills list comes back with the row it was left with at its top, where it stood, however
// many rows the forecast drew meanwhile.
//
//   node places_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, pageLookups, rowAtTop, setUp, settle, startSeeded,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node places_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-places',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-places-');
const { byId, tab } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };
const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });

// The window's offset once a render has settled.
const settled = async () => {
  await settle(page);
  return page.evaluate(() => window.scrollY);
};

// Reads the window's screen down to `depth` px, `step` px at a time, as a reader's thumb does,
// letting each step be drawn; answers how far it got.
async function readDown(depth, step) {
  let at = 0;
  for (let y = 0; y <= depth; y += step) {
    await page.evaluate((to) => window.scrollTo(0, to), y);
    at = await settled();
  }
  return at;
}

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 1000 });
  runs.push(app);
  await page.setViewportSize(phone);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  // The pointer rests on the tab bar, over no row.
  await page.mouse.move(5, phone.height - 5);

  await check('the bills list comes back on its row after three months of the forecast were read far down', async () => {
    const read = await readDown(9000, phone.height);
    expect(read >= 8000, `the bills list did not scroll down (${read}px)`);
    await page.evaluate(() => window.scrollTo(0, 3067));
    await settled();
    const left = await rowAtTop(page);
    await tab('Forecast').click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    await settled();
    for (let month = 0; month < 3; month += 1) {
      await page.evaluate(() => window.scrollTo(0, 0));
      await settled();
      await page.locator('[data-id="monthRow"]:visible').nth(month).click();
      await byId('monthSummary').waitFor();
      await settled();
      // Half a window at a time, as one reads a month's bills: the renders of a long read
      // draw thousands of rows, and the page's element keys of the bills list, not drawn
      // meanwhile, are let go.
      const monthRead = await readDown(9000, phone.height / 2);
      expect(monthRead >= 8000, `month ${month + 1} did not scroll down (${monthRead}px)`);
      await page.locator('button.nav-back:visible').last().click();
      await byId('monthSummary').waitFor({ state: 'detached' });
      await settled();
    }
    await tab('Bills').click();
    await page.locator('[data-id="billRow"]:visible').first().waitFor();
    await settled();
    const again = await rowAtTop(page);
    await shot('bills-back-after-forecast');
    const where = `left at ${Math.round(left.offset)}px with "${left.name}" at ${left.top.toFixed(1)}px, ` +
      `back at ${Math.round(again.offset)}px with "${again.name}" at ${again.top.toFixed(1)}px`;
    console.log(`  ${where}`);
    expect(left.offset >= 3000, `the list was not left at 3,067px: ${where}`);
    expect(again.name === left.name && Math.abs(again.top - left.top) <= 1, `another row is at the top: ${where}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
