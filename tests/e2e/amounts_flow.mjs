// Browser flow of the brivel program (harness.mjs) for amounts typed as people write money, and
// for what a phone-sized page (430×932) shows around them: start the app on a free port with a
// fresh data directory, type into its fields as a person does, and check what the page shows
// back.
//
//   node amounts_flow.mjs --program PATH [--out DIR]
//
// Flows: a new bill's cost "1,000" and "$12" come back as $1,000.00 and $12.00, "abc" adds
// nothing and says so under the field, which takes the focus after each refused save; a salary
// of "3,200" comes back as 3200.0; costs and a salary typed key by key with the marks the other
// way round ("1.234,50") keep their fraction, "0,500" is fifty cents, a third decimal ("12.345")
// shows while typing goes on and is cut once it is over (Tab, Return, Save, Update), "1.2345e2"
// is 123.45, "125e-3" is refused saying why, and the store file, read once the program has stopped, holds what the
// field and the list showed; under LANG=de_DE the same, and costs of three decimals an earlier
// version stored (the store file edited with the sqlite3 tool) show as "12,345" and an update
// without typing keeps them; the account
// and category pickers draw their value in the picked item's colour; the quarter and month
// pickers, the profile menu's button and the month screen's summary card have names of their
// own; a scrolled month screen names its month in the bar (at its top the large title alone
// does); and a bill the store cannot number (its largest number is taken: the store file is
// edited with the sqlite3 tool between two runs) is refused with the store's notice, without
// "Added", keeping what was typed.
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import { check, expect, failSetup, finish, openBrowser, pageLookups, settle, setUp, start, stop } from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program'],
  usage: 'node amounts_flow.mjs --program PATH [--out DIR]',
  defaultOut: 'brivel-e2e-amounts',
});
const programPath = options.program;
const outDir = options.out;

const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-amounts-');
const { byId, field, topSheet, noSheets, waitEnabled, addFirstProfile } = pageLookups(page);
await page.setViewportSize({ width: 430, height: 932 });
const dataDir = join(work, 'data');
const runs = [];

// Starts the program as `start` does, under the locale `lang` (LANG and LC_ALL).
function startInLocale(lang, args) {
  const saved = { LANG: process.env.LANG, LC_ALL: process.env.LC_ALL };
  process.env.LANG = lang;
  process.env.LC_ALL = lang;
  try {
    return start(programPath, args);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

// Waits until the toast a save showed has gone (it goes by itself, in a render the page is
// sent unasked).
const toastGone = () => page.locator('[data-id="toast"]').waitFor({ state: 'detached' });

// Empties a field and types `text` into it one key at a time, as a person does; answers what
// the field shows once every key is answered. The typing starts once a toast has gone and the
// app has taken up the field's focus, so that no render of the app's own reaches the page in
// the middle of the keys (a render pushed while a key's answer is on its way can bring an
// earlier key's text back on the page: a fault of the page's, not of the amounts). What the
// field shows is read once every key is answered and applied.
async function typeKeys(id, text) {
  await toastGone();
  await field(id).click();
  await page.waitForFunction((i) => document.querySelector(`input[data-id="${i}"], [data-id="${i}"] input`)
    ?.getAttribute('data-focused') === 'true', id);
  await field(id).press('Control+A');
  await field(id).press('Backspace');
  await field(id).pressSequentially(text);
  await settle(page);
  return field(id).inputValue();
}

// Opens the salary screen from the open profile editor, as its "Net Salary" row does.
async function openSalary() {
  await page.locator('.sheet .nav-link', { hasText: 'Net Salary' }).first().click();
  await field('salary.fixed').waitFor();
}

// Leaves the salary screen for the profile editor and opens it again; answers what its fixed
// salary field then shows.
async function reopenSalary() {
  await page.locator('button.nav-back:visible').last().click();
  await openSalary();
  await page.waitForFunction(() => document.querySelector('[data-id="salary.fixed"] input')?.value);
  return field('salary.fixed').inputValue();
}

// Makes the profile "Home" from the empty bills list.
async function addHomeProfile() {
  await page.locator('.tab-bar').waitFor({ state: 'visible' });
  await addFirstProfile('Home');
}

async function waitValue(id, value) {
  await page.waitForFunction(([i, v]) => document.querySelector(`input[data-id="${i}"], [data-id="${i}"] input`)?.value === v,
    [id, value]);
}

// The cost of each bill the store file in `dir` holds, by name. The program holds its store for
// itself while it runs: read once it has stopped.
function storedCosts(dir) {
  const read = spawnSync('sqlite3', ['-readonly', join(dir, 'Brivel.store'), 'SELECT name, cost FROM "BillEntity";'],
    { encoding: 'utf8' });
  expect(read.status === 0, `sqlite3 could not read the store: ${read.error ?? read.stderr}`);
  return new Map(read.stdout.trim().split('\n').filter(Boolean).map((line) => {
    const bar = line.lastIndexOf('|');
    return [line.slice(0, bar), Number(line.slice(bar + 1))];
  }));
}

// Ends the typing in the focused field as `how` says ('Tab' or 'Enter' pressed there; 'Save'
// leaves it to the save), and answers what the field `id` then shows, once the app's answer to
// leaving it (which comes unasked, a moment later) shows the `expected` text or a while after.
async function endTyping(id, how, expected) {
  if (how === 'Save') return null;
  await field(id).press(how);
  await waitValue(id, expected).catch(() => {});
  await settle(page);
  return field(id).inputValue();
}

async function openMenu(id) {
  await page.locator(`[data-id="${id}"]:visible > .menu-button`).first().click();
}

// Closes what an earlier check left open, so that each check starts from the screen it needs.
async function closeSheets() {
  for (let i = 0; i < 4 && (await page.locator('.sheet').count()) > 0; i += 1) await closeTopSheet();
}

async function closeTopSheet() {
  const before = await page.locator('.sheet').count();
  // A screen pushed inside the sheet goes back first: the close button is the sheet's root's.
  const backs = () => page.evaluate(() => [...[...document.querySelectorAll('.sheet')].pop().querySelectorAll('button.nav-back')]
    .filter((b) => b.offsetParent !== null).length);
  for (let shown = await backs(); shown > 0; shown = await backs()) {
    await topSheet().locator('button.nav-back:visible').last().click();
    await page.waitForFunction((n) => [...[...document.querySelectorAll('.sheet')].pop().querySelectorAll('button.nav-back')]
      .filter((b) => b.offsetParent !== null).length < n, shown);
  }
  await topSheet().locator('[data-id="close"]:visible').first().click();
  await page.waitForFunction((n) => document.querySelectorAll('.sheet').length < n, before);
}

// Types a bill into the open new-bill editor and saves it; waits for the form to empty (the
// bill was added) unless `refused`.
async function addBill(name, cost, { refused = false } = {}) {
  await field('billName').fill(name);
  await field('billCost').fill(cost);
  await waitValue('billCost', cost);
  await waitEnabled('saveBill');
  await byId('saveBill').click();
  if (!refused) await waitValue('billName', '');
}

// The cost a bill row of the bills list shows, read off its button's name ("Rent … $12.00").
async function rowCost(name) {
  const row = page.getByRole('button', { name: new RegExp(`^${name} .*\\$[\\d,.]+$`) });
  await row.first().waitFor();
  expect(await row.count() === 1, `one row for ${name}, not ${await row.count()}`);
  return /\$[\d,.]+$/.exec(await row.evaluate((el) => el.getAttribute('aria-label') ?? el.innerText))[0];
}

// The colour a CSS colour value computes to on this page ("var(--c-sonicBlue)" to "rgb(…)").
const computed = (value) => page.evaluate((v) => {
  const probe = document.createElement('span');
  probe.style.color = v;
  document.body.append(probe);
  const colour = getComputedStyle(probe).color;
  probe.remove();
  return colour;
}, value);

try {
  let run = start(programPath, ['--data-dir', dataDir, '--port', '0']);
  runs.push(run);
  let url = await run.url;

  await check('costs typed as people write money are stored as those amounts; "abc" adds nothing and says so', async () => {
    await page.goto(url);
    await addHomeProfile();

    await byId('addBill').click();
    await field('billName').waitFor();
    await addBill('Thousand', '1,000');
    await addBill('Twelve', '$12');
    // The last save's toast gone, so that the refused save is seen to show none of its own.
    await toastGone();
    await addBill('Refusedcost', 'abc', { refused: true });
    const message = byId('costMessage');
    await message.waitFor();
    const said = await message.innerText();
    expect(/not an amount/i.test(said), `the message under the cost field reads "${said}"`);
    const kept = { name: await field('billName').inputValue(), cost: await field('billCost').inputValue() };
    expect(kept.name === 'Refusedcost' && kept.cost === 'abc', `the form keeps what was typed: ${JSON.stringify(kept)}`);
    // Each refused save puts the focus on the refused field, the second as the first.
    const costFocused = async () => {
      await settle(page);
      return page.evaluate(() => document.activeElement?.matches('input[data-id="billCost"]') ?? false);
    };
    const focus = { first: await costFocused() };
    await byId('saveBill').click();
    focus.second = await costFocused();
    focus.then = await page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.tagName);
    expect(focus.first && focus.second, `the refused cost field has the focus after each save: ${JSON.stringify(focus)}`);
    // The message sits under the field, in the editor's own column.
    const [costBox, messageBox] = await Promise.all([field('billCost').boundingBox(), message.boundingBox()]);
    expect(messageBox.y >= costBox.y + costBox.height - 1 && messageBox.x + messageBox.width <= 430,
      `the message is not under the cost field: ${JSON.stringify({ costBox, messageBox })}`);
    expect(await page.locator('[data-id="toast"]:visible').count() === 0, 'a refused cost shows no toast');
    await page.screenshot({ path: join(outDir, 'cost-refused.png'), animations: 'disabled' });
    await closeTopSheet();

    expect(await rowCost('Thousand') === '$1,000.00', `"1,000" is shown back as ${await rowCost('Thousand')}`);
    expect(await rowCost('Twelve') === '$12.00', `"$12" is shown back as ${await rowCost('Twelve')}`);
    expect(await page.getByRole('button', { name: /^Refusedcost/ }).count() === 0, 'no bill was added for "abc"');
  });

  await check('a salary of "3,200" is stored as 3,200', async () => {
    await closeSheets();
    await openMenu('profileMenu');
    await byId('editProfile').click();
    await openSalary();
    await field('salary.fixed').fill('3,200');
    await byId('update').click();
    await page.locator('[data-id="toast"]:visible').waitFor();
    const shown = await reopenSalary();
    expect(shown === '3200.0', `the salary reopens as "${shown}"`);

    await field('salary.fixed').fill('abc');
    await byId('update').click();
    await byId('salaryMessage.fixed').waitFor();
    const after = await reopenSalary();
    expect(after === '3200.0', `"abc" changed the salary to "${after}"`);
    await closeTopSheet();
    await noSheets();
  });

  await check('costs and a salary typed key by key are stored as the field, the list and the store file show them', async () => {
    await closeSheets();
    await byId('addBill').click();
    await field('billName').waitFor();
    const problems = [];
    // Name, keys typed, what the field shows while typing goes on and once it is over (Tab or
    // Return in the field, or Save at once), how the list shows it, and what the store holds. A
    // third decimal after a mark that further keys could still make group thousands, or that an
    // exponent could still follow, stays while typing goes on, and is cut once it is over; an
    // amount with an exponent is read whole.
    const costs = [
      ['Keyed one', '1.234,50', '1.234,50', '1.234,50', 'Tab', '$1,234.50', 1234.5],
      ['Keyed two', '2.500,75', '2.500,75', '2.500,75', 'Enter', '$2,500.75', 2500.75],
      ['Keyed three', '0,500', '0,500', '0,50', 'Tab', '$0.50', 0.5],
      ['Keyed four', '1e3', '1e3', '1e3', 'Save', '$1,000.00', 1000],
      ['Keyed five', '12.3456', '12.3456', '12.34', 'Save', '$12.34', 12.34],
      ['Keyed six', '12.345', '12.345', '12.34', 'Tab', '$12.34', 12.34],
      ['Keyed seven', '999.999', '999.999', '999.99', 'Enter', '$999.99', 999.99],
      ['Keyed eight', '1.005', '1.005', '1.00', 'Tab', '$1.00', 1],
      ['Keyed nine', '1.125', '1.125', '1.12', 'Save', '$1.12', 1.12],
      ['Keyed ten', '1.2345e2', '1.2345e2', '1.2345e2', 'Tab', '$123.45', 123.45],
    ];
    for (const [name, typed, typing, shown, end] of costs) {
      await field('billName').fill(name);
      const seen = await typeKeys('billCost', typed);
      if (seen !== typing) problems.push(`"${typed}" typed key by key shows "${seen}", not "${typing}"`);
      const ended = await endTyping('billCost', end, shown);
      if (ended !== null && ended !== shown) problems.push(`"${typed}" shows "${ended}" after ${end}, not "${shown}"`);
      await waitEnabled('saveBill');
      await byId('saveBill').click();
      await waitValue('billName', '');
    }
    // A text that holds no amount, or an amount of more than two decimals that no cut can
    // shorten, shows whole, and is refused as it shows, saying why.
    for (const [name, typed, said] of [['Keyed refused', '(5)', /not an amount/i], ['Keyed tiny', '125e-3', /two decimals/i]]) {
      await field('billName').fill(name);
      const refused = await typeKeys('billCost', typed);
      if (refused !== typed) problems.push(`"${typed}" typed key by key shows "${refused}"`);
      await byId('saveBill').click();
      await settle(page);
      const message = (await byId('costMessage').count()) ? await byId('costMessage').innerText() : null;
      if (message === null || !said.test(message)) problems.push(`"${typed}" is refused with "${message}"`);
      if (await field('billName').inputValue() !== name) problems.push(`"${typed}" was not refused`);
    }
    await closeTopSheet();
    for (const [name, typed, , , , listed] of costs) {
      const cost = await rowCost(name);
      if (cost !== listed) problems.push(`"${typed}" is listed as ${cost}, not ${listed}`);
    }
    // Typed into the details and updated at once, a third decimal is cut there too.
    await page.locator('[data-id="billRow"]', { hasText: 'Keyed four' }).first().click();
    await byId('updateBill').waitFor({ state: 'visible' });
    const detail = await typeKeys('billCost', '7.125');
    await byId('updateBill').click();
    await page.locator('[data-id="toast"]:visible').waitFor();
    await waitValue('billCost', '7.12').catch(() => {});
    const updated = await field('billCost').inputValue();
    if (detail !== '7.125' || updated !== '7.12') problems.push(`"7.125" typed into the details shows "${detail}", then "${updated}"`);
    await page.locator('button.nav-back:visible').last().click();
    await byId('updateBill').waitFor({ state: 'detached' });
    if (await rowCost('Keyed four') !== '$7.12') problems.push(`"7.125" updated is listed as ${await rowCost('Keyed four')}`);

    await openMenu('profileMenu');
    await byId('editProfile').click();
    await openSalary();
    const salary = await typeKeys('salary.fixed', '1.234,56');
    if (salary !== '1.234,56') problems.push(`the salary "1.234,56" typed key by key shows "${salary}"`);
    await byId('update').click();
    await page.locator('[data-id="toast"]:visible').waitFor();
    const reopened = await reopenSalary();
    if (reopened !== '1234.56') problems.push(`the salary "1.234,56" reopens as "${reopened}"`);
    const third = await typeKeys('salary.fixed', '3.125');
    await byId('update').click();
    await page.locator('[data-id="toast"]:visible').waitFor();
    await waitValue('salary.fixed', '3.12').catch(() => {});
    if (third !== '3.125') problems.push(`the salary "3.125" typed key by key shows "${third}"`);
    const reread = await reopenSalary();
    if (reread !== '3.12') problems.push(`the salary "3.125" reopens as "${reread}"`);
    await closeTopSheet();
    await noSheets();

    // The store file holds what the field and the list showed.
    await stop(run);
    const stored = storedCosts(dataDir);
    const expected = new Map(costs.map(([name, , , , , , cost]) => [name, cost]));
    expected.set('Keyed four', 7.12);
    for (const [name, cost] of expected) {
      if (stored.get(name) !== cost) problems.push(`${name} is stored as ${stored.get(name)}, not ${cost}`);
    }
    for (const name of ['Keyed refused', 'Keyed tiny']) if (stored.has(name)) problems.push(`${name} is stored`);
    run = start(programPath, ['--data-dir', dataDir, '--port', '0']);
    runs.push(run);
    url = await run.url;
    await page.goto(url);
    expect(problems.length === 0, problems.join('\n'));
  });

  await check('under LANG=de_DE three decimals typed are cut as in en_US, and a stored cost with three shows as the locale '
    + 'reads it and an update without typing keeps it', async () => {
    await closeSheets();
    const germanData = join(work, 'data-de');
    const startGerman = () => {
      const german = startInLocale('de_DE.UTF-8', ['--data-dir', germanData, '--port', '0']);
      runs.push(german);
      return german;
    };
    let german = startGerman();
    try {
      await page.goto(await german.url);
      await addHomeProfile();
      await byId('addBill').click();
      await field('billName').waitFor();
      const problems = [];
      const typed = [['Water', '12,345', '12,34', 'Tab', 12.34], ['Rent', '999,999', '999,99', 'Enter', 999.99],
        ['Power', '1,005', '1,00', 'Save', 1], ['Old water', '12', '12', 'Save', 12], ['Old gas', '1', '1', 'Save', 1]];
      for (const [name, keys, shown, end] of typed) {
        await field('billName').fill(name);
        const seen = await typeKeys('billCost', keys);
        if (seen !== keys) problems.push(`"${keys}" typed key by key shows "${seen}"`);
        const ended = await endTyping('billCost', end, shown);
        if (ended !== null && ended !== shown) problems.push(`"${keys}" shows "${ended}" after ${end}, not "${shown}"`);
        await byId('saveBill').click();
        await waitValue('billName', '');
      }
      await closeTopSheet();
      await stop(german);
      let stored = storedCosts(germanData);
      for (const [name, keys, , , cost] of typed) {
        if (stored.get(name) !== cost) problems.push(`"${keys}" is stored as ${stored.get(name)}, not ${cost}`);
      }
      // Costs of three decimals, as an earlier version stored them.
      const edited = spawnSync('sqlite3', [join(germanData, 'Brivel.store'),
        'UPDATE "BillEntity" SET cost = 12.345 WHERE name = \'Old water\'; UPDATE "BillEntity" SET cost = 0.125 WHERE name = \'Old gas\';'],
      { encoding: 'utf8' });
      expect(edited.status === 0, `sqlite3 could not edit the store: ${edited.error ?? edited.stderr}`);
      german = startGerman();
      await page.goto(await german.url);
      for (const [name, shown, listed] of [['Old water', '12,345', /^12,3\d\s€$/], ['Old gas', '0,125', /^0,1\d\s€$/]]) {
        for (let round = 0; round < 2; round += 1) {
          await page.locator('[data-id="billRow"]', { hasText: name }).first().click();
          await byId('updateBill').waitFor({ state: 'visible' });
          const value = await field('billCost').inputValue();
          if (value !== shown) problems.push(`${name} shows "${value}" in its cost field, not "${shown}" (round ${round + 1})`);
          // Update without typing anything.
          await byId('updateBill').click();
          await page.locator('[data-id="toast"]:visible').waitFor();
          await page.locator('button.nav-back:visible').last().click();
          await byId('updateBill').waitFor({ state: 'detached' });
        }
        const row = page.locator('[data-id="billRow"]', { hasText: name }).first();
        const cost = (await row.evaluate((el) => el.getAttribute('aria-label') ?? el.innerText)).match(/[\d.,]+\s€$/)?.[0];
        if (!cost || !listed.test(cost)) problems.push(`${name} is listed at "${cost}" after two updates`);
      }
      await page.screenshot({ path: join(outDir, 'german-costs.png'), animations: 'disabled' });
      await stop(german);
      stored = storedCosts(germanData);
      for (const [name, cost] of [['Old water', 12.345], ['Old gas', 0.125]]) {
        if (stored.get(name) !== cost) problems.push(`${name} is stored as ${stored.get(name)} after two updates, not ${cost}`);
      }
      expect(problems.length === 0, problems.join('\n'));
    } finally {
      await stop(german);
      await page.goto(url);
    }
  });

  await check('pickers: values in the picked colour, the quarter and month pickers and the profile menu named for what they are', async () => {
    await closeSheets();
    // The profile menu's button has a name of its own, not its "Profiles" entry's.
    const menuButton = page.locator('[data-id="profileMenu"]:visible > .menu-button').first();
    const menuName = await menuButton.getAttribute('aria-label');
    const problems = [];
    if (!menuName || menuName === 'Profiles') problems.push(`the profile menu's button is named "${menuName}"`);

    await byId('addBill').click();
    await field('billName').waitFor();
    await page.locator('[data-id="occurring"] select:visible').first().selectOption({ label: 'Quarterly' });
    await page.locator('[data-id="quarterPicker"]').first().waitFor();
    if (await page.getByRole('combobox', { name: 'Quarter', exact: true }).count() !== 1) {
      problems.push('the quarter picker is not named "Quarter"');
    }
    await page.locator('[data-id="occurring"] select:visible').first().selectOption({ label: 'Yearly' });
    await page.locator('[data-id="monthPicker"]').first().waitFor();
    if (await page.getByRole('combobox', { name: 'Month', exact: true }).count() !== 1) {
      problems.push('the month picker is not named "Month"');
    }

    // A category and a bank account made in place, each in a colour of its own.
    for (const [toggle, create, nameField, save, name, colour, picker] of [
      ['connectCategory', 'createCategory', 'categoryName', 'saveCategory', 'Utilities', 'appleYellow', 'categoryPicker'],
      ['connectBankAccount', 'createBankAccount', 'bankAccountName', 'saveBankAccount', 'Main', 'appleTeal', 'bankAccountPicker'],
    ]) {
      await page.locator(`[data-id="${toggle}"] input[type="checkbox"]:visible`).click();
      await byId(create).click();
      await field(nameField).fill(name);
      if (picker === 'bankAccountPicker') await field('bankAccountNumber').fill('DE 12');
      await byId(`swatch.${colour}`).click();
      await page.waitForFunction((c) => document.querySelector(`[data-id="swatch.${c}"]`)?.getAttribute('aria-checked') === 'true',
        colour);
      const chosen = await computed(`var(--c-${colour})`);
      await waitEnabled(save);
      await byId(save).click();
      await field(nameField).waitFor({ state: 'detached' });
      const select = page.locator(`[data-id="${picker}"] select`).first();
      await page.waitForFunction(([p, n]) => {
        const s = document.querySelector(`[data-id="${p}"] select`);
        return s && s.options[s.selectedIndex]?.text.toLowerCase() === n.toLowerCase();
      }, [picker, name]);
      const value = await select.evaluate((el) => ({ text: el.options[el.selectedIndex]?.text, colour: getComputedStyle(el).color }));
      if (value.colour !== chosen) problems.push(`${picker}'s value is drawn in ${value.colour}, not in its item's ${chosen}`);
    }
    await page.screenshot({ path: join(outDir, 'pickers.png'), animations: 'disabled' });
    await closeTopSheet();
    expect(problems.length === 0, problems.join('\n'));
  });

  await check('the month screen names its summary figures and keeps its name in the bar when scrolled', async () => {
    await closeSheets();
    // Enough more bills that the month screen scrolls.
    await byId('addBill').click();
    await field('billName').waitFor();
    for (let i = 1; i <= 16; i += 1) await addBill(`Bill ${String(i).padStart(2, '0')}`, String(i));
    await closeTopSheet();
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await page.locator('[data-id="monthRow"]:visible').first().click();
    const summary = page.locator('[data-id="monthSummary"]:visible').first();
    await summary.waitFor();
    const problems = [];
    const named = page.getByRole('button', { name: /^\d+ bills total \$[\d,.]+$/ });
    if (await named.count() !== 1) problems.push(`the summary card reads "${await summary.evaluate((el) => el.innerText)}"`);
    const shown = await summary.evaluate((el) => [...el.querySelectorAll('.text')]
      .map((t) => [...t.childNodes].filter((c) => !c.classList?.contains('visually-hidden')).map((c) => c.textContent).join(''))
      .join(' '));
    if (!/^\d+ \$[\d,.]+$/.test(shown)) problems.push(`the card's visible figures changed: "${shown}"`);

    // At the top the large title names the month and the bar's title waits; scrolled to the
    // end, the bar says which month this is.
    const barTitle = () => page.evaluate(() => {
      const pages = [...document.querySelectorAll('.nav-page')].filter((p) => p.offsetParent !== null);
      const shown = pages.pop();
      const title = shown.querySelector(':scope > .nav-bar .nav-title');
      const large = shown.querySelector(':scope > .large-title');
      const box = title.getBoundingClientRect();
      return { text: title.innerText, visible: title.checkVisibility({ visibilityProperty: true }), top: box.top,
               height: box.height, large: large ? large.getBoundingClientRect().bottom > 53 : false };
    });
    const atTop = await barTitle();
    if (atTop.visible || !atTop.large) problems.push(`at the top the month shows ${JSON.stringify(atTop)}`);
    await page.locator('.nav-page:visible [data-id="billRow"]').first().hover();
    const scrolled = () => page.evaluate(() => [...document.querySelectorAll('*')].some((e) => e.scrollTop > 200));
    for (let i = 0; i < 20 && !(await scrolled()); i += 1) await page.mouse.wheel(0, 400);
    await page.waitForFunction(() => [...document.querySelectorAll('*')].some((e) => e.scrollTop > 200));
    const bar = await barTitle();
    // Animations left running: the bar's title is shown by its scroll-driven one.
    await page.screenshot({ path: join(outDir, 'month-scrolled.png') });
    if (!(bar.text === 'January' && bar.visible && bar.top >= 0 && bar.height > 0)) {
      problems.push(`the bar of the scrolled month shows ${JSON.stringify(bar)}`);
    }
    expect(problems.length === 0, problems.join('\n'));
  });

  await check('a bill the store cannot number is refused: only the refusal is said, and the form keeps what was typed', async () => {
    await stop(run);
    const edited = spawnSync('sqlite3', [join(dataDir, 'Brivel.store'),
      'UPDATE "BillEntity" SET pk = 9223372036854775807 WHERE name = \'Thousand\';'], { encoding: 'utf8' });
    expect(edited.status === 0, `sqlite3 could not edit the store: ${edited.error ?? edited.stderr}`);
    run = start(programPath, ['--data-dir', dataDir, '--port', '0']);
    runs.push(run);
    url = await run.url;
    await page.goto(url);
    await byId('addBill').click();
    await field('billName').waitFor();
    await addBill('Numberless', '5', { refused: true });
    const notice = page.locator('.data-notice', { hasText: 'could not be added' });
    await notice.waitFor();
    const kept = { name: await field('billName').inputValue(), cost: await field('billCost').inputValue() };
    expect(kept.name === 'Numberless' && kept.cost === '5', `the form was emptied: ${JSON.stringify(kept)}`);
    expect(await page.locator('[data-id="toast"]:visible').count() === 0, 'the refused add still shows "Added"');
    await page.screenshot({ path: join(outDir, 'add-refused.png'), animations: 'disabled' });
    await closeTopSheet();
    expect(await page.getByRole('button', { name: /^Numberless/ }).count() === 0, 'the refused bill is listed');
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
