// Browser flows of the profiles screens in the brivel program (harness.mjs): start the app on a
// free port with a fresh data directory, drive its page in headless Chromium, and check what a
// user sees. The profiles list is opened from the bills list's profile menu; the selected
// profile is read from the bills list's title.
//
//   node profiles_flow.mjs --program PATH [--out DIR]
//
// Flows: on a first launch the user creates the first profile and it is selected; the user
// archives it, opens it from the archive and restores it; with legacy data seeded into the
// app-group suite the user imports it, the imported bills are in the new profile, and the
// legacy data is kept or removed as the delete-backup switch says; a backup of 10,000 bills lies
// in the folder through a start untouched, and imports at a phone's size with its long lists
// drawn as the page shows them and no request refused on the way. Every screen on the way names
// its controls in words.
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, settle, setUp, start, stop, symbolNames, unnamedControls,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program'],
  usage: 'node profiles_flow.mjs --program PATH [--out DIR]',
  defaultOut: 'brivel-e2e-profiles',
});
const programPath = options.program;
const outDir = options.out;

// ----- Legacy data, as the earlier generation stored it -----

const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const plist = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">${body}</plist>\n`;
const str = (s) => `<string>${escapeXml(s)}</string>`;
const ringXml = (name) => `<dict><key>id</key>${str(randomUUID().toUpperCase())}<key>name</key>${str(name)}</dict>`;
function billXml({ title, amount, ring }) {
  return `<dict><key>id</key>${str(randomUUID().toUpperCase())}<key>title</key>${str(title)}` +
    `<key>amount</key><real>${amount}</real><key>note</key>${str('')}` +
    '<key>occurring</key><integer>0</integer><key>startingMonth</key><integer>0</integer>' +
    '<key>startingMonthYearly</key><integer>0</integer>' +
    (ring ? `<key>ring</key>${ringXml(ring)}` : '') + '</dict>';
}
const data = (xml) => `<data>${Buffer.from(xml).toString('base64')}</data>`;

// Writes the legacy lists into the app-group suite of `dataDir`.
function seedLegacy(dataDir, { rings, bills }) {
  const prefs = join(dataDir, 'Preferences');
  mkdirSync(prefs, { recursive: true });
  const suite = `<dict><key>newBillz</key>${data(plist(`<array>${bills.map(billXml).join('')}</array>`))}` +
    `<key>ringCollectionItems</key>${data(plist(`<array>${rings.map(ringXml).join('')}</array>`))}</dict>`;
  writeFileSync(join(prefs, 'group.ruv.vantoru.Duvenmark.plist'), plist(suite));
}

// Writes a bill list into the app-group suite of `dataDir` that does not read (its bytes cut
// short), and answers the suite file's path.
function seedUnreadableLegacy(dataDir) {
  const prefs = join(dataDir, 'Preferences');
  mkdirSync(prefs, { recursive: true });
  const path = join(prefs, 'group.ruv.vantoru.Duvenmark.plist');
  writeFileSync(path, plist(`<dict><key>newBillz</key>${data('bplist00 cut short')}</dict>`));
  return path;
}

// ----- Page helpers -----

const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-profiles-');
const runs = [];

const byId = (id) => page.locator(`[data-id="${id}"]`).first();
const field = (id) => page.locator(`input[data-id="${id}"], textarea[data-id="${id}"], [data-id="${id}"] input`).first();
// The bills list is titled with the selected profile's name ("Bills" while none is selected).
const billsTitle = () => page.locator('.window-content .nav-title').first();
const selectedName = async () => (await billsTitle().innerText()).trim();
async function waitSelected(name) {
  try {
    await page.waitForFunction(
      (want) => document.querySelector('.window-content .nav-title')?.textContent.trim() === want, name);
  } catch {
    throw new Error(`expected "${name}" selected, the bills list is titled "${await selectedName()}"`);
  }
}
const symbols = symbolNames(programPath);
// Controls on the top-most screen without a name in words, gathered over every flow.
const unnamed = [];
const lookAtNames = async (what) => unnamed.push(...(await unnamedControls(page, symbols, what)));

async function launch(dataDir) {
  const run = start(programPath, ['--data-dir', dataDir, '--port', '0']);
  runs.push(run);
  await page.goto(await run.url);
  await page.locator('.tab-bar').waitFor({ state: 'visible' });
  return run;
}

// Opens the profiles list as a user does: the bills list's profile menu, then "Profiles".
// The list reads the backup lying in the folder as it opens: with `long`, a long one, however
// long that takes.
async function openProfiles(shot, { long = false } = {}) {
  await page.locator('[data-id="profileMenu"] > .menu-button').click();
  await byId('profiles').waitFor({ state: 'visible' });
  if (shot) await page.screenshot({ path: join(outDir, shot), animations: 'disabled' });
  await byId('profiles').click();
  await byId('addProfile').waitFor({ state: 'visible', ...(long ? { timeout: 0 } : {}) });
}

// Imports the seeded legacy data as `name`, with the delete-backup switch as given, and closes.
async function importLegacy(name, deleteBackup, shot) {
  await openProfiles();
  await byId('backup').click();
  await byId('importAction').waitFor({ state: 'visible' });
  await lookAtNames('profile import');
  await field('profileName').fill(name);
  await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled);
  await byId('importAction').click();
  // Two paced steps of 0.66 s, then "Close" is enabled.
  await byId('deleteBackup').waitFor({ state: 'visible' });
  const result = await page.locator('.nav-page:not([hidden])').last().innerText();
  expect(/Rent/.test(result) && /Groceries/.test(result), `the result lists the imported bills, got: ${result}`);
  if (shot) await page.screenshot({ path: join(outDir, shot), animations: 'disabled' });
  await lookAtNames('finished import');
  const toggle = page.locator('[data-id="deleteBackup"] input[type="checkbox"]');
  if ((await toggle.isChecked()) !== deleteBackup) await toggle.click();
  await page.waitForFunction(
    (want) => document.querySelector('[data-id="deleteBackup"] input[type="checkbox"]')?.checked === want, deleteBackup);
  await byId('importAction').click();
  await byId('addProfile').waitFor({ state: 'visible' });
  await settle(page);
}

const legacy = { rings: ['Food'], bills: [{ title: 'Rent', amount: 900 }, { title: 'Groceries', amount: 50, ring: 'Food' }] };

try {
  await check('first launch: the first profile created is selected', async () => {
    const dataDir = join(work, 'first');
    const app = await launch(dataDir);
    expect((await selectedName()) === 'Bills', `nothing is selected on a first launch, got "${await selectedName()}"`);
    await openProfiles('profile-menu.png');
    const empty = await page.locator('.sheet').last().innerText();
    expect(/Add/.test(empty), `the empty state offers to add, got: ${empty}`);
    await page.screenshot({ path: join(outDir, 'profiles-empty.png'), animations: 'disabled' });
    await byId('addProfile').click();
    await field('profileName').waitFor({ state: 'visible' });
    await lookAtNames('new profile');
    await field('profileName').fill('  Home ');
    await page.waitForFunction(() => !document.querySelector('[data-id="save"]')?.disabled);
    await byId('save').click();
    // Both the add sheet and the profiles list close.
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
    await waitSelected('Home');
    expect(await page.locator('.tab-bar .tab-item').count() === 2, 'the forecast tab appears with a selection');
    await openProfiles('profile-menu-selected.png');
    const list = await page.locator('.sheet').last().innerText();
    expect(/Home/.test(list), `the list shows the profile, got: ${list}`);
    await page.screenshot({ path: join(outDir, 'profiles-list.png'), animations: 'disabled' });

    // The selection is remembered across a restart.
    expect((await stop(app)) === 0, 'SIGTERM ends the program cleanly');
    await launch(dataDir);
    await waitSelected('Home');
  });

  await check('archive: an archived profile opens from the archive and is restored from there', async () => {
    // Goes on with the first launch's program, where Home is the one profile.
    await openProfiles();
    await page.locator('.actions-host', { has: page.locator('[data-id="profileCard"]', { hasText: 'Home' }) })
      .first().locator('.row-more').first().click();
    await page.locator('.menu-popup:not([hidden]) [data-id="menu.archive"]').first().click();
    await page.waitForFunction(() => document.querySelector('[data-id="openArchive"]')?.disabled === false);
    await byId('openArchive').click();
    const archived = page.locator('[data-id="profileCard"]:visible', { hasText: 'Home' }).first();
    await archived.waitFor();
    await lookAtNames('archive');
    await archived.click();
    await page.locator('[data-id="unarchive"]:visible').first().waitFor();
    await lookAtNames('archived profile');
    await page.locator('[data-id="unarchive"]:visible').first().click();
    // With its last profile restored, the archive closes itself.
    await page.waitForFunction(() => document.querySelector('[data-id="openArchive"]')?.disabled === true);
    await page.locator('[data-id="profileCard"]:visible', { hasText: 'Home' }).first().waitFor();
    await byId('close').click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
  });

  await check('legacy import with the switch on: bills in the new profile, legacy data removed', async () => {
    const dataDir = join(work, 'import-delete');
    seedLegacy(dataDir, legacy);
    const app = await launch(dataDir);
    await importLegacy('Old Budget', true, 'import-finished.png');
    expect(!(await byId('backup').isVisible()), 'the backup row is gone');
    await byId('close').click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
    await waitSelected('Old Budget');

    await stop(app);
    await launch(dataDir);
    await openProfiles();
    expect(!(await byId('backup').isVisible()), 'the legacy data stays removed after a restart');
    // The card's bare figures are read out with what they are.
    const spoken = await page.locator('.sheet').last().ariaSnapshot();
    for (const said of ['balance per year -$11,400.00', 'income per year $0.00', '24 payments per year',
      'cost per year $11,400.00']) {
      expect(spoken.includes(said), `the card reads "${said}", its accessibility tree:\n${spoken}`);
    }
  });

  await check('legacy import with the switch off: the legacy data is kept', async () => {
    const dataDir = join(work, 'import-keep');
    seedLegacy(dataDir, legacy);
    const app = await launch(dataDir);
    await importLegacy('Old Budget', false);
    expect(await byId('backup').isVisible(), 'the backup row is still offered');
    await stop(app);
    await launch(dataDir);
    await openProfiles();
    await byId('backup').waitFor({ state: 'visible' });
    const list = await page.locator('.sheet').last().innerText();
    expect(/Old Budget/.test(list), `the imported profile was stored, got: ${list}`);
  });

  await check('the list of a profile just imported opens at its top, its search field in view', async () => {
    const dataDir = join(work, 'import-scrolled');
    seedLegacy(dataDir, { rings: legacy.rings,
      bills: [...legacy.bills, ...Array.from({ length: 58 }, (_, i) => ({ title: `Water ${i}`, amount: 10 }))] });
    await launch(dataDir);
    await importLegacy('First', false);
    await byId('close').click();
    await waitSelected('First');
    // The user scrolls down the list, then imports the backup again as another profile.
    await page.mouse.wheel(0, 2000);
    await settle(page);
    expect(await page.evaluate(() => window.scrollY) > 500, 'the list of 60 bills scrolls down');
    await openProfiles();
    await byId('backup').click();
    await field('profileName').fill('Second');
    await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled);
    await byId('importAction').click();
    await byId('deleteBackup').waitFor({ state: 'visible' });
    await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled);
    await byId('importAction').click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0 || document.querySelector('[data-id="addProfile"]'));
    if (await page.locator('.sheet').count()) await byId('close').click();
    await waitSelected('Second');
    await settle(page);
    const at = await page.evaluate(() => {
      const search = document.querySelector('.window-content input[type="search"]')?.getBoundingClientRect();
      return { offset: window.scrollY, search: search && { top: search.top, bottom: search.bottom } };
    });
    expect(at.offset === 0 && at.search && at.search.top >= 0 && at.search.bottom <= 200,
      `the imported profile's list opens at its top with its search field in view, got ${JSON.stringify(at)}`);
    await page.screenshot({ path: join(outDir, 'import-again-closed.png'), animations: 'disabled' });
  });

  await check('a backup of 10,000 bills is left as it is by a start and imports at a phone\'s size', async () => {
    await page.setViewportSize({ width: 430, height: 932 });
    const dataDir = join(work, 'import-long');
    const bills = Array.from({ length: 10000 }, (_, i) => ({
      title: `Bill ${String(i).padStart(5, '0')}`, amount: 1 + (i % 97) / 4, ring: i % 4 ? `Ring ${i % 40}` : undefined,
    }));
    seedLegacy(dataDir, { rings: Array.from({ length: 40 }, (_, i) => `Ring ${i}`), bills });
    const suite = join(dataDir, 'Preferences', 'group.ruv.vantoru.Duvenmark.plist');
    const before = readFileSync(suite);
    const refused = [];
    const onResponse = (response) => {
      if (response.status() < 500 && response.status() !== 409) return;
      const said = `${response.status()} ${response.url()} ${response.request().postData() ?? ''} ${new Date().toISOString()}`;
      refused.push(said);
      // What the program said, for the report: busy, no room, stopping or stale.
      response.text().then((text) => console.log(`  refused: ${said}: ${text.slice(0, 200)}`), () => {});
    };
    page.on('response', onResponse);
    try {
      let app = await launch(dataDir);
      await stop(app);
      expect(readFileSync(suite).equals(before), 'a start leaves the backup\'s bytes as they were');

      app = await launch(dataDir);
      await openProfiles(undefined, { long: true });
      await byId('backup').click();
      await byId('importAction').waitFor({ state: 'visible' });
      const form = page.locator('.nav-page:not([hidden])').last();
      await page.waitForFunction(() => [...document.querySelectorAll('.nav-page:not([hidden]) .section-header')]
        .some((header) => /10000/.test(header.textContent)));
      const drawnRows = () => form.locator('.section-rows > :not(.row-placeholder)').count();
      // The rows in view are drawn as their answer comes, after the counts in the headers.
      await page.waitForFunction(() => {
        const pages = document.querySelectorAll('.nav-page:not([hidden])');
        return pages[pages.length - 1].querySelectorAll('.section-rows > :not(.row-placeholder)').length > 10;
      }, null, { polling: 'raf' }).catch(() => {});
      await settle(page);
      const shown = await drawnRows();
      expect(shown > 10 && shown < 200, `the form draws the rows around what the page shows, drew ${shown}`);
      expect(/Ring 0\b/.test(await form.innerText()), 'the first rows are there with their names');
      await page.screenshot({ path: join(outDir, 'import-long-form.png'), animations: 'disabled' });
      // Scrolled to its end (again as the rows drawn take their own height), the form draws the
      // last bills, and still not the whole list.
      const sheet = page.locator('.sheet').last();
      await page.waitForFunction(() => {
        const sheets = document.querySelectorAll('.sheet');
        const box = sheets[sheets.length - 1];
        box.scrollTop = box.scrollHeight;
        return /Bill 09999/.test(box.innerText);
      }, null, { polling: 'raf' });
      const atEnd = await drawnRows();
      expect(atEnd < 200, `the form at its end draws the rows around what the page shows, drew ${atEnd}`);
      await sheet.evaluate((box) => { box.scrollTop = 0; });

      await field('profileName').fill('Long History');
      await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled);
      await byId('importAction').click();
      await byId('deleteBackup').waitFor({ state: 'visible' });
      await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled);
      const result = page.locator('.nav-page:not([hidden])').last();
      const resultRows = await result.locator('.section-rows > :not(.row-placeholder)').count();
      expect(resultRows < 200, `the result draws the rows around what the page shows, drew ${resultRows}`);
      expect(/Bill 00001/.test(await result.innerText()), 'the imported bills are listed');
      await page.screenshot({ path: join(outDir, 'import-long-finished.png'), animations: 'disabled' });
      await byId('importAction').click();
      await byId('addProfile').waitFor({ state: 'visible' });
      expect(!(await byId('backup').isVisible()), 'the backup row is gone once deleted');
      await byId('close').click();
      await waitSelected('Long History');
      // Every action answered before the program is asked to stop: one still in flight at the
      // stop is refused as the program stops, which is not what this checks.
      await settle(page);
      await stop(app);
      expect(refused.length === 0, `no request is refused on the way, got: ${refused.join(', ')}`);
    } finally {
      page.off('response', onResponse);
      await page.setViewportSize({ width: 390, height: 844 });
    }
  });

  await check('an unreadable backup is named, offers no import or delete, and stays as it was', async () => {
    const dataDir = join(work, 'import-unreadable');
    const suite = seedUnreadableLegacy(dataDir);
    const before = readFileSync(suite);
    const app = await launch(dataDir);
    await openProfiles();
    await byId('backupUnreadable').waitFor({ state: 'visible' });
    const row = await byId('backupUnreadable').innerText();
    expect(/Backup cannot be read/.test(row), `the row names the backup, got: ${row}`);
    expect(!(await byId('backup').isVisible()), 'no import is offered');
    await page.screenshot({ path: join(outDir, 'profiles-backup-unreadable.png'), animations: 'disabled' });
    await byId('close').click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
    await stop(app);
    expect(readFileSync(suite).equals(before), 'the suite file is as it was');
  });

  await check('every screen of the flows names its controls in words', async () => {
    expect(unnamed.length === 0, `controls without a name in words:\n${unnamed.join('\n')}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
