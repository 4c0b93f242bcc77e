// Browser flows of the brivel program (harness.mjs) for what a keyboard and a screen reader meet:
// start the app on a free port with a fresh data directory, drive its page in headless Chromium
// with the keyboard where a person would type, and check what the page shows and says.
//
//   node input_names_flow.mjs --program PATH [--out DIR]
//
// Flows: in the new-bill editor and in New Bank Account, Return in the name field moves on to
// the next field, so that what is typed next goes there even when typed at once; a profile's
// yearly balance is drawn red while it is in debit and green once the salary (set in the
// profile editor, as the README says) puts it in credit; every control of the screens on the
// way has a name of its own (the bills list with twelve rows, the forecast's month rows, the
// editors, the profiles sheet empty and with its tip), a bill row's actions are a button beside
// the row's own button, and a month row names its figures.
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import { check, expect, failSetup, finish, openBrowser, pageLookups, settle, setUp, start } from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program'],
  usage: 'node input_names_flow.mjs --program PATH [--out DIR]',
  defaultOut: 'brivel-e2e-input-names',
});
const programPath = options.program;
const outDir = options.out;

const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-input-names-');
const { byId, field, noSheets, waitEnabled } = pageLookups(page);
const runs = [];

const focusedId = () => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.tagName);

async function waitFocused(id, what) {
  try {
    await page.waitForFunction((i) => document.activeElement?.matches(`[data-id="${i}"]`), id);
  } catch {
    throw new Error(`${what}: focus is on ${await focusedId()}, not on ${id}`);
  }
}

// Closes what an earlier check left open, so that each check starts from the tab it needs.
async function closeSheets() {
  for (let i = 0; i < 4 && (await page.locator('.sheet').count()) > 0; i += 1) {
    await page.locator('.sheet').last().locator('[data-id="close"]:visible').first().click();
    await settle(page);
  }
  await noSheets();
}

async function openMenu(id) {
  await page.locator(`[data-id="${id}"]:visible > .menu-button`).first().click();
}

// Types into the focused field as a person does: the name, Return, and the next field's text
// straight away, without waiting to see the caret move.
async function typeTwoFields(first, second) {
  await page.keyboard.type(first);
  await page.keyboard.press('Enter');
  await page.keyboard.type(second);
}

// The controls of the top-most layer (or the whole app) that share their name with another
// control there, each as "what: name (roles)"; a walk that finds fewer than `least` controls is
// reported too.
async function sharedNames(what, least = 2) {
  const layers = page.locator('.layer');
  const root = (await layers.count()) ? layers.last() : page.locator('#app');
  const roles = new Map();
  let controls = 0;
  for (const line of (await root.ariaSnapshot()).split('\n')) {
    const m = /^\s*- (button|textbox|searchbox|combobox|checkbox|switch|menuitem|menuitemradio|menuitemcheckbox|link|radio|slider|tab|option)\b(?: "([^"]*)")?/.exec(line);
    if (!m || m[1] === 'option') continue;
    controls += 1;
    const name = (m[2] ?? '').trim();
    roles.set(name, [...(roles.get(name) ?? []), m[1]]);
  }
  const shared = [...roles].filter(([, r]) => r.length > 1).map(([name, r]) => `${what}: "${name}" (${r.join(', ')})`);
  if (controls < least) shared.push(`${what}: only ${controls} controls found`);
  return shared;
}

// The text colour of a profile card's balance (the first figure below its header).
const balanceColour = (name) => page.locator('[data-id="profileCard"]:visible', { hasText: name }).first()
  .evaluate((card) => {
    const figures = card.closest('.row').nextElementSibling;
    return getComputedStyle(figures.querySelector('.text')).color;
  });

const bills = ['Rent', 'Power', 'Water', 'Phone', 'Gym', 'Fuel', 'Tax', 'Rates', 'Cloud', 'Music', 'Bank', 'Club'];

try {
  const run = start(programPath, ['--data-dir', join(work, 'data'), '--port', '0']);
  runs.push(run);
  const url = await run.url;
  const shared = [];

  await check('Return moves on to the next field in the new-bill editor and in New Bank Account', async () => {
    await page.goto(url);
    await page.locator('.tab-bar').waitFor({ state: 'visible' });
    // The profiles sheet, empty: its toolbar's add button and the empty state's are told apart.
    await page.locator('.unavailable button').first().click();
    await byId('addProfile').waitFor();
    shared.push(...(await sharedNames('empty profiles sheet')));
    await byId('addProfile').click();
    await field('profileName').fill('Home');
    await waitEnabled('save');
    await byId('save').click();
    await noSheets();
    shared.push(...(await sharedNames('empty bills list')));

    await byId('addBill').click();
    await waitFocused('billName', 'the new-bill editor opens');
    await typeTwoFields('Rent', '900');
    await settle(page);
    const bill = { name: await field('billName').inputValue(), cost: await field('billCost').inputValue() };
    expect(bill.name === 'Rent' && bill.cost === '900', `new bill: name "${bill.name}", cost "${bill.cost}"`);
    expect((await focusedId()) === 'billCost', `the cost field has focus, not ${await focusedId()}`);

    // A bank account made in place, typed the same way.
    await page.locator('[data-id="connectBankAccount"] input[type="checkbox"]:visible').click();
    await byId('createBankAccount').waitFor();
    shared.push(...(await sharedNames('new-bill editor with its account rows')));
    await byId('createBankAccount').click();
    await waitFocused('bankAccountName', 'New Bank Account opens');
    await typeTwoFields('Main', 'DE 12');
    await settle(page);
    const account = { name: await field('bankAccountName').inputValue(), number: await field('bankAccountNumber').inputValue() };
    expect(account.name === 'Main' && account.number === 'DE 12',
      `new bank account: name "${account.name}", number "${account.number}"`);
    expect((await focusedId()) === 'bankAccountNumber', `the number field has focus, not ${await focusedId()}`);
    shared.push(...(await sharedNames('new bank account')));
    await waitEnabled('saveBankAccount');
    await byId('saveBankAccount').click();
    await field('bankAccountName').waitFor({ state: 'detached' });
    await waitEnabled('saveBill');
    await byId('saveBill').click();
    await page.waitForFunction(() => document.querySelector('input[data-id="billName"]')?.value === '');

    // Eleven more, each from the refocused name field.
    for (const [i, name] of bills.slice(1).entries()) {
      await waitFocused('billName', `after saving bill ${i + 1}`);
      await typeTwoFields(name, String(10 + i));
      await settle(page);
      const typed = { name: await field('billName').inputValue(), cost: await field('billCost').inputValue() };
      expect(typed.name === name && typed.cost === String(10 + i), `bill ${name}: name "${typed.name}", cost "${typed.cost}"`);
      await waitEnabled('saveBill');
      await byId('saveBill').click();
      await page.waitForFunction(() => document.querySelector('input[data-id="billName"]')?.value === '');
    }
    await page.locator('.sheet').last().locator('[data-id="close"]').click();
    await noSheets();
    await page.locator('[data-id="billRow"]:visible').first().waitFor();
  });

  await check('a profile in debit shows its balance in red, and in credit in green', async () => {
    await closeSheets();
    await openMenu('profileMenu');
    await byId('profiles').click();
    await page.locator('[data-id="profileCard"]:visible').first().waitFor();
    const debit = await balanceColour('Home');
    expect(debit === 'rgb(255, 59, 48)', `a balance in debit is drawn in ${debit}, not in the system red`);
    shared.push(...(await sharedNames('profiles sheet with its tip')));
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await noSheets();

    // The salary, where the README says it is: the profile menu's profile entry, then Net Salary.
    await openMenu('profileMenu');
    await byId('editProfile').click();
    await page.locator('.sheet .nav-link', { hasText: 'Net Salary' }).first().click();
    await field('salary.fixed').waitFor();
    await field('salary.fixed').fill('20000');
    await byId('update').click();
    await page.locator('button.nav-back:visible').last().click();
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await noSheets();

    await openMenu('profileMenu');
    await byId('profiles').click();
    await page.waitForFunction(() => /\$2[0-9,]+\.00/.test(document.querySelector('.sheet')?.innerText ?? ''));
    const credit = await balanceColour('Home');
    expect(credit === 'rgb(52, 199, 89)', `a balance in credit is drawn in ${credit}, not in the system green`);
    await page.screenshot({ path: join(outDir, 'profile-in-credit.png'), animations: 'disabled' });
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await noSheets();
  });

  await check('screen-reader names: rows, their actions and month figures; no two controls of a screen share one', async () => {
    await closeSheets();
    // Each bill row is one button, and its actions another beside it, named after the bill.
    const nested = await page.evaluate(() => [...document.querySelectorAll('button, [role="button"]')]
      .filter((b) => b.parentElement?.closest('button, [role="button"]')).map((b) => b.outerHTML.slice(0, 80)));
    expect(nested.length === 0, `buttons inside buttons:\n${nested.join('\n')}`);
    // The list is longer than the phone's screen: rows further down are built as it scrolls.
    await page.mouse.move(200, 400);
    for (const name of bills) {
      const row = page.getByRole('button', { name: new RegExp(`^${name} .*\\$[\\d,.]+$`) });
      for (let i = 0; i < 30 && (await row.count()) === 0; i += 1) {
        await page.mouse.wheel(0, 200);
        await settle(page);
      }
      expect(await row.count() === 1, `one row button for ${name}`);
      expect(!/Actions/.test(await row.evaluate((el) => el.getAttribute('aria-label') ?? el.innerText)),
        `${name}'s row is not named after its actions`);
      expect(await page.getByRole('button', { name: `Actions for ${name}`, exact: true }).count() === 1,
        `${name}'s actions button is named after it`);
    }
    await page.screenshot({ path: join(outDir, 'bills-list.png'), animations: 'disabled' });
    shared.push(...(await sharedNames('bills list with twelve rows', 12)));

    // A month row reads its month, its number of bills and both figures by name.
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    const january = page.getByRole('button', { name: /^January 12 bills spendable \$[\d,.]+ total \$[\d,.]+$/ });
    expect(await january.count() === 1,
      `January's row reads "${await page.locator('[data-id="monthRow"]:visible').first().evaluate((el) => el.innerText)}"`);
    // The visible figures are unchanged: the count alone, the amounts alone.
    const shown = await page.locator('[data-id="monthRow"]:visible').first().evaluate((row) => [...row.querySelectorAll('.text')]
      .map((text) => [...text.childNodes].filter((c) => !c.classList?.contains('visually-hidden')).map((c) => c.textContent).join(''))
      .join(' '));
    expect(/^January 12 \$[\d,.]+ \$[\d,.]+$/.test(shown), `January's row shows "${shown}"`);
    shared.push(...(await sharedNames('forecast', 12)));

    expect(shared.length === 0, `controls sharing a name:\n${shared.join('\n')}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
