// Keys as a quick typist on a phone presses them (harness.mjs), on a data folder seeded with one
// picked profile of forty bills (the page benchmark's fixture), while the program answers each
// action late, as on a busy machine (the browser's network emulation holds every answer back):
// keys typed straight after Return go to the next field, keys typed straight after Save to the
// cleared name field, however late the answer comes, and a key with no field to go to is told,
// not lost. Escape goes back from a pushed screen as its back button does, and the browser's
// Back over the new-bill editor keeps what was typed in it; Back and Escape over the bill details
// and the salary page keep what was typed there until it is saved, and say so only then.
//
//   node keys_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import {
  answersLate, check, expect, failSetup, finish, openBrowser, pageLookups, setUp, settle, startSeeded, stop, trackActions,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node keys_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-keys',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-keys-');
const { byId, field, topSheet, noSheets } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };
const waiting = trackActions(page);
const settled = () => settle(page, waiting);
const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });
const store = join(work, 'data', 'Brivel.store');

// The bills the store file holds under `name`, as "name cost" lines. The program holds its
// store for itself while it runs: read once it has stopped.
function storedBills(name) {
  const read = spawnSync('sqlite3', ['-readonly', store, `SELECT name || ' ' || cost FROM "BillEntity" WHERE name LIKE '${name}%';`],
    { encoding: 'utf8' });
  if (read.status !== 0) throw new Error(`sqlite3 could not read the store: ${read.error ?? read.stderr}`);
  return read.stdout.trim().split('\n').filter(Boolean);
}

const focusedId = () => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.tagName);

async function openEditor() {
  await byId('addBill').click();
  await page.waitForFunction(() => document.activeElement?.matches('.sheet [data-id="billName"]'), null, { timeout: 20000 });
}

// Back to the bills list at its top, answers at once, whatever an earlier check left open.
async function reset(late) {
  await late.set(0);
  await settled();
  for (let i = 0; i < 8; i += 1) {
    const back = page.locator('.layer').last().locator('button.nav-back:visible');
    const close = page.locator('.layer').last().locator('[data-id="close"]:visible');
    if ((await page.locator('.sheet').count()) > 0) {
      if ((await back.count()) > 0) await back.last().click();
      else await close.first().click();
    } else if ((await page.locator('button.nav-back:visible').count()) > 0) {
      await page.locator('button.nav-back:visible').last().click();
    } else {
      break;
    }
    await settled();
  }
  await page.locator('.tab-bar .tab-item', { hasText: 'Bills' }).click();
  await page.locator('[data-id="billRow"]:visible').first().waitFor();
  await settled();
}

async function closeEditor() {
  await topSheet().locator('[data-id="close"]:visible').first().click();
  await noSheets();
  await settled();
}

// The bills added with answers late, read back from the store file at the end.
const typedNames = [];

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 40 });
  runs.push(app);
  await page.setViewportSize(phone);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  const late = await answersLate(page);

  await check('keys typed straight after Return and after Save land in their fields, with answers 400 and 1,200 ms late', async () => {
    await reset(late);
    const bad = [];
    for (const delay of [400, 1200]) {
      await late.set(0);
      await openEditor();
      await late.set(delay);
      const name = `Roof repair ${delay}`;
      // As a quick typist does: the name, Return and the cost, then Save and the next name,
      // without waiting to see the caret move or the form clear.
      await page.keyboard.type(name);
      await page.keyboard.press('Enter');
      await page.keyboard.type('200.91');
      await byId('saveBill').click();
      await page.keyboard.type('Gas');
      // Each answer comes late, and what the keys start comes one answer after another: the
      // form is read once it shows the next name, or a while after it could have.
      await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billName"]')?.value === 'Gas',
        null, { timeout: 30000 }).catch(() => {});
      await settled();
      const form = { name: await field('billName').inputValue(), cost: await field('billCost').inputValue(), focus: await focusedId() };
      console.log(`  answers ${delay} ms late: the form then ${JSON.stringify(form)}`);
      typedNames.push(name);
      if (form.name !== 'Gas' || form.cost !== '' || form.focus !== 'billName') bad.push(`${delay} ms: after Save the form holds ${JSON.stringify(form)}`);
      await shot(`editor-after-save-${delay}`);
      await late.set(0);
      await closeEditor();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a key typed on a control whose tap moves focus nowhere is pressed there, or told when no field takes it', async () => {
    await reset(late);
    await page.locator('[data-id="billRow"]:visible').first().click();
    await byId('updateBill').waitFor();
    await settled();
    await late.set(1200);
    await field('billCost').fill('31.5');
    // Update saves and shows "Saved": focus stays on the button, where the keys were typed.
    await byId('updateBill').click();
    await page.keyboard.type('7');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('"7"') ||
      [...document.querySelectorAll('input[data-action]')].some((f) => f.value.includes('7')), null, { timeout: 20000 }).catch(() => {});
    await settled();
    const after = await page.evaluate(() => ({
      status: document.getElementById('status').textContent,
      fields: [...document.querySelectorAll('input[data-action]')].filter((f) => f.offsetParent).map((f) => f.value),
    }));
    await late.set(0);
    console.log(`  after Update and "7": ${JSON.stringify(after)}`);
    const typed = after.fields.some((value) => value.includes('7'));
    expect(typed || after.status.includes('"7"'), `the key was dropped without a word: ${JSON.stringify(after)}`);
    await page.locator('button.nav-back:visible').last().click();
    await byId('updateBill').waitFor({ state: 'detached' });
    await settled();
  });

  await check('Escape goes back from a pushed screen as the back button does', async () => {
    const bad = [];
    const pushed = [
      ['a bill', async () => {
        await page.locator('[data-id="billRow"]:visible').first().click();
        await byId('updateBill').waitFor();
      }, () => byId('updateBill').waitFor({ state: 'detached', timeout: 5000 })],
      ['a month of the forecast', async () => {
        await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
        await page.locator('[data-id="monthRow"]:visible').first().click();
        await byId('monthSummary').waitFor();
      }, () => byId('monthSummary').waitFor({ state: 'detached', timeout: 5000 })],
    ];
    for (const [what, open, gone] of pushed) {
      await open();
      await settled();
      await page.keyboard.press('Escape');
      try {
        await gone();
      } catch {
        bad.push(`Escape left ${what} open`);
        await page.locator('button.nav-back:visible').last().click();
      }
      await settled();
      if ((await page.locator('button.nav-back:visible').count()) !== 0) bad.push(`after Escape on ${what} a pushed screen is still shown`);
    }
    // A page pushed inside a sheet goes back within the sheet, one page at a time.
    await page.locator('.tab-bar .tab-item', { hasText: 'Bills' }).click();
    await settled();
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await byId('editProfile').click();
    await page.locator('.sheet a, .sheet button', { hasText: 'Bank Accounts' }).first().click();
    await byId('uncategorized').click();
    await page.locator('.sheet [data-id="linkBill"]').first().waitFor();
    await settled();
    // The title of the page the sheet shows (the last of its titled pages).
    const shownTitle = () => page.evaluate(() => {
      const sheets = document.querySelectorAll('.sheet');
      return [...sheets[sheets.length - 1].querySelectorAll('.nav-page')]
        .map((p) => p.querySelector(':scope > .nav-bar .nav-title')?.textContent.trim()).filter(Boolean).pop();
    });
    const titles = [await shownTitle()];
    for (let i = 0; i < 2; i += 1) {
      await page.keyboard.press('Escape');
      await page.waitForFunction((was) => {
        const sheets = document.querySelectorAll('.sheet');
        const shown = [...sheets[sheets.length - 1].querySelectorAll('.nav-page')]
          .map((p) => p.querySelector(':scope > .nav-bar .nav-title')?.textContent.trim()).filter(Boolean).pop();
        return shown !== was;
      }, titles[titles.length - 1], { timeout: 5000 }).catch(() => {});
      await settled();
      titles.push(await shownTitle());
    }
    const sheets = await page.locator('.sheet').count();
    console.log(`  Escape twice in the profile editor: ${titles.join(' → ')}, ${sheets} sheet open`);
    if (titles.join('/') !== 'Uncategorized/Bank Accounts/Details' || sheets !== 1) {
      bad.push(`Escape twice on a page pushed in the profile editor went ${titles.join(' → ')} with ${sheets} sheets open`);
    }
    while ((await page.locator('.sheet').count()) > 0) {
      const back = topSheet().locator('button.nav-back:visible');
      if ((await back.count()) > 0) await back.last().click();
      else await topSheet().locator('[data-id="close"]:visible').first().click();
      await settled();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('the browser\'s Back over the new-bill editor keeps what was typed, and closes an empty one', async () => {
    await reset(late);
    await openEditor();
    await page.keyboard.type('Half typed');
    await settled();
    await page.evaluate(() => history.back());
    // The page answers Back by itself, or by asking the program: either way it settles.
    await page.waitForFunction(() => document.getElementById('status').textContent !== '' || !document.querySelector('.sheet'),
      null, { timeout: 5000 }).catch(() => {});
    await settled();
    const kept = {
      open: await page.locator('.sheet').count(),
      name: (await page.locator('.sheet input[data-id="billName"]').count()) ? await field('billName').inputValue() : null,
      status: await page.locator('#status').textContent(),
    };
    console.log(`  Back over the editor holding "Half typed": ${JSON.stringify(kept)}`);
    await shot('back-over-typed-editor');
    expect(kept.open === 1 && kept.name === 'Half typed', `Back dropped what was typed: ${JSON.stringify(kept)}`);
    // What was typed goes once the user clears it; then Back closes the editor.
    await field('billName').fill('');
    await settled();
    await page.evaluate(() => history.back());
    await noSheets();
    // Back keeps working afterwards: the next editor opens, and Close closes it.
    await openEditor();
    await closeEditor();
  });

  await check('Back and Escape over the bill details and the salary page keep what was typed there and say how to leave; '
    + 'with nothing typed, or once it is saved, they go back without a word', async () => {
    await reset(late);
    const bad = [];
    const keptWord = 'What you typed here is kept';
    const statusText = () => page.locator('#status').textContent();
    const goBack = { Back: () => page.evaluate(() => history.back()), Escape: () => page.keyboard.press('Escape') };
    // Each screen pushed where users meet it, with the field typed into and its Update.
    const screens = [
      { what: 'the bill details', field: 'billName', update: 'updateBill', open: async () => {
        await page.locator('[data-id="billRow"]:visible').first().click();
        await field('billName').waitFor();
      } },
      { what: 'the salary page', field: 'salary.fixed', update: 'update', open: async () => {
        if ((await page.locator('.sheet').count()) === 0) {
          await page.locator('[data-id="profileMenu"] > .menu-button').click();
          await byId('editProfile').click();
        }
        await page.locator('.sheet .nav-link', { hasText: 'Net Salary' }).first().click();
        await field('salary.fixed').waitFor();
      } },
    ];
    const shown = (screen) => page.locator(`[data-id="${screen.field}"]:visible`).count();
    // Opens the screen and types `key` at the end of its field; answers what the field held before.
    const openAndType = async (screen, key) => {
      await screen.open();
      await settled();
      const before = await field(screen.field).inputValue();
      await field(screen.field).click();
      await page.keyboard.press('End');
      await page.keyboard.type(key);
      return before;
    };
    // Waits until the screen has gone, or a while after it could have, and answers what is seen.
    const after = async (screen) => {
      await page.waitForFunction((id) => !document.querySelector(`[data-id="${id}"]`) ||
        document.getElementById('status').textContent !== '', screen.field, { timeout: 5000 }).catch(() => {});
      await settled();
      return { open: await shown(screen) > 0, status: await statusText(),
        value: (await shown(screen)) ? await field(screen.field).inputValue() : null };
    };
    for (const screen of screens) {
      for (const [key, press] of Object.entries(goBack)) {
        // Typed into: the screen stays with the text, and the status line says how to leave.
        const before = await openAndType(screen, '9');
        await settled();
        await press();
        const typed = await after(screen);
        console.log(`  ${key} over ${screen.what} holding "${before}9": ${JSON.stringify(typed)}`);
        if (!typed.open || typed.value !== `${before}9` || !typed.status.includes(keptWord)) {
          bad.push(`${key} over ${screen.what} with "9" typed: ${JSON.stringify(typed)}`);
        }
        if (key === 'Back') await shot(`back-over-typed-${screen.field}`);
        // Its back button leaves without it.
        if (typed.open) {
          await page.locator('button.nav-back:visible').last().click();
          await page.locator(`[data-id="${screen.field}"]`).waitFor({ state: 'detached' });
          await settled();
        }
        // Nothing typed: it goes back, and nothing is said.
        await screen.open();
        await settled();
        const dropped = await field(screen.field).inputValue();
        if (dropped !== before) bad.push(`${screen.what} opened again shows "${dropped}", not "${before}"`);
        await press();
        const untyped = await after(screen);
        if (untyped.open || untyped.status.includes(keptWord)) bad.push(`${key} over ${screen.what} untouched: ${JSON.stringify(untyped)}`);
      }
      // Typed and saved: nothing is left to keep.
      const before = await openAndType(screen, '1');
      await byId(screen.update).click();
      await page.locator('[data-id="toast"]:visible').waitFor();
      await settled();
      await goBack.Back();
      const saved = await after(screen);
      if (saved.open || saved.status.includes(keptWord)) bad.push(`Back over ${screen.what} once "${before}1" was saved: ${JSON.stringify(saved)}`);
    }
    // The salary page went back to the profile editor, whose name only the app filled in: Back
    // closes it without a word.
    await page.locator('.sheet [data-id="profileName"]').first().waitFor();
    await goBack.Back();
    await page.waitForFunction(() => !document.querySelector('.sheet') || document.getElementById('status').textContent !== '',
      null, { timeout: 5000 }).catch(() => {});
    await settled();
    const profile = { open: await page.locator('.sheet').count(), status: await statusText() };
    if (profile.open !== 0 || profile.status.includes(keptWord)) bad.push(`Back over the profile editor: ${JSON.stringify(profile)}`);
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('the bills typed with answers late are in the store file as typed, once the program has stopped', async () => {
    const code = await stop(app);
    const bad = [];
    for (const name of typedNames) {
      const stored = storedBills(name);
      console.log(`  ${name}: stored ${JSON.stringify(stored)}`);
      if (stored.length !== 1 || stored[0] !== `${name} 200.91`) bad.push(`stored ${JSON.stringify(stored)}, not "${name} 200.91"`);
    }
    expect(code === 0 && typedNames.length === 2 && bad.length === 0,
      `exit ${code}, ${typedNames.length} bills typed: ${bad.join('\n')}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
