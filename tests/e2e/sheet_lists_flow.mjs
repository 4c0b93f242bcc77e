// Sheets as a phone user meets them (harness.mjs), on data folders seeded with one picked profile
// (the page benchmark's fixture): of 100 bills, so that a month's left-to-pay checklist holds
// some fifty bills and the bills without a bank account some thirty, and of 5,000 bills, so that
// a month's checklist holds thousands. A long list in a sheet, or in a page pushed inside one,
// draws its rows with their text wherever it is scrolled, and the sheet's title bar stays at the
// sheet's top; the new-bill editor keeps its height and the keys typed right after its Save.
//
//   node sheet_lists_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, pageLookups, setUp, settle, startSeeded, stop,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node sheet_lists_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-sheet-lists',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-sheet-lists-');
const { byId, field, tab, topSheet } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };

const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });

const settled = () => settle(page);

// What the user sees of the top-most sheet: its box, its title bar's box, the rows of its long
// list standing in it (their place in the list and their text), and whether any part of it shows
// room kept for rows that are not drawn.
const sheetView = () => page.evaluate(() => {
  const sheets = document.querySelectorAll('.sheet');
  const sheet = sheets[sheets.length - 1];
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; };
  const view = box(sheet);
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.bottom > view.top && r.top < view.bottom;
  };
  const bars = [...sheet.querySelectorAll('.nav-bar')].filter((bar) => bar.getBoundingClientRect().height > 0);
  const list = [...sheet.querySelectorAll('[data-rows-action]')].find((el) => el.getBoundingClientRect().height > 0);
  return {
    view, offset: sheet.scrollTop, scrollable: sheet.scrollHeight - sheet.clientHeight,
    bar: bars.length ? box(bars[bars.length - 1]) : null,
    count: list ? Number(list.dataset.rowCount) : 0,
    rows: list ? [...list.querySelectorAll('.row[role="listitem"]')].filter(inView)
      .map((row) => ({ at: Number(row.dataset.row), text: row.innerText.trim(), ...box(row) })) : [],
    blank: list ? [...list.querySelectorAll('.row-placeholder')].filter(inView).map(box) : [],
  };
});

// Scrolls the top-most sheet from its top to its end a screen at a time (or to each of `stops`,
// fractions of its length) and throws unless, at every stop, the title bar stands at the sheet's
// top, the rows in view are drawn with their text, and no room is shown blank. Without `stops`,
// every row of the list must have been seen on the way. Answers how many rows were seen.
async function expectDrawnThroughout(what, { stops } = {}) {
  await topSheet().evaluate((sheet) => { sheet.scrollTop = 0; });
  await settled();
  const first = await sheetView();
  expect(first.count >= 20 && first.scrollable >= 200,
    `${what}: the list is not longer than the sheet (${first.count} rows, ${first.scrollable}px to scroll)`);
  const seen = new Set();
  const step = Math.round((first.view.bottom - first.view.top) * 0.8);
  const targets = stops ? stops.map((f) => Math.round(first.scrollable * f)) : null;
  for (let i = 0; ; i += 1) {
    const to = targets ? targets[i] : i * step;
    await topSheet().evaluate((sheet, y) => { sheet.scrollTop = y; }, to);
    await settled();
    // Rows that come into view are drawn in a later frame (app.css), later still on a busy
    // machine: what is in view is read again frame by frame until it is drawn, for a while.
    let v = await sheetView();
    for (let frame = 0; frame < 600 && (v.blank.length || v.rows.some((r) => !r.text)); frame += 1) {
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      v = await sheetView();
    }
    const at = `${what}, scrolled to ${Math.round(v.offset)}px of ${Math.round(v.scrollable)}`;
    expect(v.bar && Math.abs(v.bar.top - v.view.top) <= 1, `${at}: the title bar is not at the sheet's top: ${JSON.stringify(v.bar)} in ${JSON.stringify(v.view)}`);
    expect(v.blank.length === 0, `${at}: room for rows is shown blank: ${JSON.stringify(v.blank)}`);
    const empty = v.rows.filter((r) => !r.text);
    expect(v.rows.length > 0 && empty.length === 0, `${at}: rows in view without their text (${empty.length} of ${v.rows.length})`);
    for (const r of v.rows) seen.add(r.at);
    if (targets ? i + 1 >= targets.length : v.offset >= v.scrollable - 1) {
      if (!stops) {
        const missing = [...Array(v.count).keys()].filter((n) => !seen.has(n));
        expect(missing.length === 0, `${what}: rows never drawn on the way down: ${missing.slice(0, 20).join(', ')} (${missing.length} of ${v.count})`);
      }
      await shot(`${what.replace(/\W+/g, '-')}-end`);
      return { rows: v.count, seen: seen.size };
    }
  }
}

async function openChecklist() {
  await tab('Forecast').click();
  await page.locator('[data-id="monthRow"]:visible').first().click();
  await byId('monthSummary').click();
  await byId('unpaidBill').waitFor();
}

async function closeSheets() {
  while ((await page.locator('.sheet').count()) > 0) {
    const before = await page.locator('.sheet').count();
    // A page pushed inside the sheet goes back first.
    const back = topSheet().locator('button.nav-back:visible');
    if ((await back.count()) > 0) {
      await back.last().click();
      await settled();
      continue;
    }
    await topSheet().locator('[data-id="close"]:visible').first().click();
    await page.waitForFunction((n) => document.querySelectorAll('.sheet').length < n, before);
  }
}

// Back to the bills list, whatever an earlier check left open.
async function reset() {
  await closeSheets();
  while ((await page.locator('button.nav-back:visible').count()) > 0) {
    await page.locator('button.nav-back:visible').last().click();
    await settled();
  }
  await tab('Bills').click();
  await page.locator('[data-id="billRow"]:visible').first().waitFor();
}

try {
  let app = startSeeded({ program: options.program, seed: options.seed, work, bills: 100 });
  runs.push(app);
  await page.setViewportSize(phone);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();

  await check('a month\'s checklist of some fifty bills draws every bill with its text, under a title bar that stays', async () => {
    await openChecklist();
    const seen = await expectDrawnThroughout('checklist');
    console.log(`  checklist: ${JSON.stringify(seen)}`);
  });

  await check('the bills without a bank account, pushed in the profile editor, are drawn wherever they are scrolled', async () => {
    await reset();
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await byId('editProfile').click();
    await page.locator('.sheet a, .sheet button', { hasText: 'Bank Accounts' }).first().click();
    await byId('uncategorized').click();
    await page.locator('.sheet [data-id="linkBill"]').first().waitFor();
    const seen = await expectDrawnThroughout('bills without an account');
    console.log(`  bills without an account: ${JSON.stringify(seen)}`);
  });

  await check('the new-bill editor keeps its height after a save, and the keys typed right after Save name the next bill', async () => {
    await reset();
    await byId('addBill').click();
    await field('billName').waitFor();
    await field('billName').fill('Water');
    await field('billCost').fill('12');
    for (const toggle of ['connectBankAccount', 'connectNote', 'connectCategory']) {
      const box = page.locator(`.sheet [data-id="${toggle}"] input[type="checkbox"]:visible`);
      if (!(await box.isChecked())) await box.click();
    }
    await byId('bankAccountPicker').waitFor();
    await settled();
    const before = await topSheet().boundingBox();
    // Save, and type the next bill's name at once, as a quick typist does.
    await byId('saveBill').click();
    await page.keyboard.type('Gas');
    await settled();
    const typed = await field('billName').inputValue();
    const after = await topSheet().boundingBox();
    await shot('new-bill-after-save');
    console.log(`  sheet ${JSON.stringify(before)} before the save, ${JSON.stringify(after)} after; name "${typed}"`);
    const bad = [];
    if (typed !== 'Gas') bad.push(`the keys typed right after Save gave the name "${typed}"`);
    if (Math.abs(after.y - before.y) > 1 || Math.abs(after.height - before.height) > 1) {
      bad.push(`the sheet moved after the save: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await stop(app);
  app = startSeeded({ program: options.program, seed: options.seed, work: join(work, 'thousands'), bills: 5000 });
  runs.push(app);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();

  await check('a month\'s checklist of thousands of bills draws its rows with their text wherever it is scrolled', async () => {
    await openChecklist();
    const seen = await expectDrawnThroughout('checklist of thousands', { stops: [0.002, 0.3, 0.7, 1, 0.5, 0] });
    console.log(`  checklist of thousands: ${JSON.stringify(seen)}`);
    expect(seen.rows >= 1000, `the month holds ${seen.rows} bills`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
