// Keys as a quick typist on a phone presses them (harness.mjs), on a data folder seeded with one
// picked profile of forty bills (the page benchmark's fixture), while the program answers each
// action late, as on a busy machine (the browser's network emulation holds every answer back):
// text typed straight after Return goes to the next field, text typed straight after Save to
// the cleared name field, however late the answer comes and whether it comes as keys, as an
// input method's words or as a paste; the page says what it holds while it waits (the program
// stopped meanwhile); text typed after a Return that does not go through is in the cost, and
// text typed behind a Save that does not go through is said until dismissed, not typed into the
// name; and a key with no field to go to is told, not lost. Escape goes back from a
// pushed screen as its back button does, and the browser's Back over the new-bill editor keeps
// what was typed in it; Back and Escape over the bill details and the salary page keep what was
// typed there until it is saved, and say so only then.
//
//   node keys_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import {
  answersLate, check, expect, failSetup, finish, openBrowser, pageLookups, historyStep, setUp, settle, startSeeded, stop,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node keys_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-keys',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-keys-');
const { byId, field, topSheet, noSheets, waitEnabled, openBillEditor: openEditor, closeSheet: closeEditor } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };
const settled = () => settle(page);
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
const statusText = () => page.locator('#status').textContent();
// What the new-bill editor's name and cost fields hold, with what has focus and what the status
// line says.
const editorNow = async () => ({
  name: await field('billName').inputValue(), cost: await field('billCost').inputValue(), focus: await focusedId(),
  status: await statusText(),
});

// The ways text comes into a field, each as `enter(text)` into the one that has focus: keys, a
// word an input method composes and then commits (as a phone's keyboard or a Chinese, Japanese
// or Korean one does), and a paste from the clipboard.
let cdp;
const ways = {
  keys: (text) => page.keyboard.type(text),
  'input method': async (text) => {
    const start = text.slice(0, Math.ceil(text.length / 2));
    await cdp.send('Input.imeSetComposition', { text: start, selectionStart: start.length, selectionEnd: start.length });
    await cdp.send('Input.insertText', { text });
  },
  paste: async (text) => {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.keyboard.press('Control+V');
  },
};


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


// The bills added with answers late, read back from the store file at the end: how each was
// entered, and how late the answers came.
const typedNames = [];
// Costs typed while a render of the program's own came, with the text the field showed.
const typedCosts = [];
const rounds = [['keys', 400], ['keys', 1200], ['input method', 400], ['input method', 1200], ['paste', 1200]];

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 40 });
  runs.push(app);
  await page.setViewportSize(phone);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(await app.url).origin });
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  const late = await answersLate(page);
  cdp = await page.context().newCDPSession(page);

  await check('text entered straight after Return and after Save lands in its field, as keys, input method words or a paste, with answers 400 and 1,200 ms late', async () => {
    await reset(late);
    const bad = [];
    for (const [way, delay] of rounds) {
      const enter = ways[way];
      await late.set(0);
      await openEditor();
      await late.set(delay);
      const name = `Roof repair ${way} ${delay}`;
      // As a quick typist does: the name, Return and the cost, then Save and the next name,
      // without waiting to see the caret move or the form clear.
      await enter(name);
      await page.keyboard.press('Enter');
      await enter('200.91');
      await byId('saveBill').click();
      await enter('Gas');
      // Each answer comes late, and what the keys start comes one answer after another: the
      // form is read once every one is answered.
      await settled();
      const form = await editorNow();
      console.log(`  ${way}, answers ${delay} ms late: the form then ${JSON.stringify(form)}`);
      typedNames.push(name);
      if (form.name !== 'Gas' || form.cost !== '' || form.focus !== 'billName') bad.push(`${way}, ${delay} ms: after Save the form holds ${JSON.stringify(form)}`);
      await shot(`editor-after-save-${way.replace(/\W+/g, '-')}-${delay}`);
      await late.set(0);
      await closeEditor();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('with the program stopped after Save, what is typed is said on the status line and lands in the emptied name once it answers', async () => {
    await reset(late);
    await openEditor();
    await page.keyboard.type('Held at stop');
    await page.keyboard.press('Enter');
    await page.keyboard.type('1');
    await settled();
    app.child.kill('SIGSTOP');
    try {
      await byId('saveBill').click();
      await ways.keys('77');
      await ways['input method']('.78');
      // However long the program stays stopped, the page says what it holds, and keeps it out
      // of the form that is still shown.
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('"77.78"'))
        .catch(async () => { throw new Error(`the status line says "${await statusText()}" of the typing held`); });
      const held = await editorNow();
      console.log(`  while stopped: ${JSON.stringify(held)}`);
      await shot('typing-held-while-stopped');
      expect(held.name === 'Held at stop' && held.cost === '1', `what was typed after Save went in while the program was stopped: ${JSON.stringify(held)}`);
    } finally {
      app.child.kill('SIGCONT');
    }
    await settled();
    const after = await editorNow();
    console.log(`  once it answered: ${JSON.stringify(after)}`);
    expect(after.name === '77.78' && after.cost === '' && !after.status.includes('77.78'),
      `once the program answered the form holds ${JSON.stringify(after)}`);
    await field('billName').fill('');
    await closeEditor();
  });

  await check('text typed after a Return that does not go through lands in the cost; '
    + 'text typed behind a Save that does not go through is said, not typed into the name', async () => {
    await reset(late);
    const bad = [];
    // The program is busy until the page gives up (the page asks again a few times), or the
    // connection breaks.
    const failures = [
      ['answered 503 until the page gives up', (route) => route.fulfill({ status: 503, contentType: 'application/json',
        body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) }), /busy/],
      ['without an answer', (route) => route.abort('connectionreset'), /not reachable/],
    ];
    for (const [what, fail, said] of failures) {
      await openEditor();
      await late.set(400);
      await page.keyboard.type('Refused');
      await settled();
      let refuse = (route) => (route.request().postDataJSON()?.event === 'submit' ? fail(route) : route.continue());
      await page.route('**/action', refuse);
      // The page moves to the cost at once, and gives up on the Return meanwhile.
      await page.keyboard.press('Enter');
      await ways.keys('1');
      await ways['input method']('2.50');
      // Once the page has given up on the Return.
      await settled();
      await page.unroute('**/action', refuse);
      let form = await editorNow();
      console.log(`  Return ${what}: ${JSON.stringify(form)}`);
      if (form.name !== 'Refused' || form.cost !== '12.50') bad.push(`Return ${what}: what was typed after it is not in the cost: ${JSON.stringify(form)}`);

      refuse = (route) => (route.request().postDataJSON()?.event === 'tap' ? fail(route) : route.continue());
      await page.route('**/action', refuse);
      await byId('saveBill').click();
      await ways.keys('3');
      await ways['input method']('4.50');
      // Once the page has given up on the Save.
      await settled();
      await page.unroute('**/action', refuse);
      form = await editorNow();
      console.log(`  Save ${what}: ${JSON.stringify(form)}`);
      if (form.name !== 'Refused' || form.cost !== '12.50') bad.push(`Save ${what}: what was typed after it went in: ${JSON.stringify(form)}`);
      if (!form.status.includes('"34.50"') || !said.test(form.status)) bad.push(`Save ${what}: the status line says "${form.status}"`);
      await shot(`save-${what.replace(/\W+/g, '-')}`);
      await late.set(0);
      // What was said stays until it is dismissed.
      await page.locator('#status .status-dismiss').click();
      await page.waitForFunction(() => !document.getElementById('status').textContent.includes('34.50'));
      await field('billName').fill('');
      await field('billCost').fill('');
      await closeEditor();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a cost typed while the save toast goes away shows what is stored', async () => {
    await reset(late);
    await openEditor();
    await field('billName').fill('Toasted');
    await field('billCost').fill('1');
    await settled();
    await late.set(400);
    await byId('saveBill').click();
    await byId('toast').waitFor();
    // The toast hides itself after its time.
    const toastGone = byId('toast').waitFor({ state: 'detached' });
    // The answers come late, so that the first key is answered while the rest of the cost
    // waits; the program takes the whole cost only once the toast has gone, as a busy one may.
    const afterToast = async (route) => {
      if (route.request().postData()?.includes('"2,500.75"')) await toastGone.catch(() => {});
      await route.continue();
    };
    await page.route('**/action', afterToast);
    try {
      await field('billCost').click();
      await page.keyboard.type('2,500.75');
      await toastGone;
      await settled();
      await settled();
    } finally {
      await page.unroute('**/action', afterToast);
    }
    const shown = await field('billCost').inputValue();
    await late.set(0);
    await field('billName').fill('Toasted again');
    await waitEnabled('saveBill');
    await byId('saveBill').click();
    await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billName"]')?.value === '');
    await closeEditor();
    typedCosts.push(['Toasted again', shown]);
    expect(shown === '2,500.75', `the cost field shows "${shown}" once every key is answered`);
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
      }, 'updateBill'],
      ['a month of the forecast', async () => {
        await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
        await page.locator('[data-id="monthRow"]:visible').first().click();
        await byId('monthSummary').waitFor();
      }, 'monthSummary'],
    ];
    for (const [what, open, gone] of pushed) {
      await open();
      await settled();
      await page.keyboard.press('Escape');
      await settled();
      if (await page.locator(`[data-id="${gone}"]`).count()) {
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

  await check('Tab and Shift+Tab never reach what an open sheet covers, nor does a click, nor assistive technology', async () => {
    await reset(late);
    await openEditor();
    await settled();
    const bad = [];
    // Focus on the list under the sheet, or on nothing (gone to the browser's own controls).
    const astray = () => page.evaluate(() => document.activeElement === document.body || !!document.activeElement?.closest('.window-content'));
    const controls = await page.evaluate(() => [...document.querySelectorAll('.layer')].pop()
      .querySelectorAll('button:not([disabled]), input:not([disabled]), select, textarea, a[href], [tabindex]:not([tabindex="-1"])').length);
    // Round the sheet's controls more than once each way, from the name field.
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = new Set();
      for (let i = 0; i < controls * 2 + 2; i += 1) {
        await page.keyboard.press(key);
        if (await astray()) {
          bad.push(`${key} pressed ${i + 1} times in the editor focused ${await focusedId()}, under the sheet or nothing`);
          break;
        }
        seen.add(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 120)));
      }
      console.log(`  ${key}: ${seen.size} controls reached, none under the sheet`);
      if (seen.size < 3) bad.push(`${key} reached only ${seen.size} controls`);
    }
    // The list under the sheet: out of the accessibility tree, and a click at a row's place
    // does not open that bill.
    const tree = await page.locator('body').ariaSnapshot();
    if (/Actions for /.test(tree)) bad.push('the rows under the sheet are in the accessibility tree');
    const box = await page.locator('[data-id="billRow"]').first().boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + Math.min(box.height / 2, 20));
    await settled();
    const opened = await page.locator('.window-content button.nav-back:visible').count();
    if (opened) bad.push('a click on a row under the sheet opened its bill');
    await reset(late);
    // Closed, the list is in the tree again.
    if (!/Actions for /.test(await page.locator('body').ariaSnapshot())) bad.push('the rows are not in the accessibility tree once the sheet closed');
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('the browser\'s Back over the new-bill editor keeps what was typed, and closes an empty one', async () => {
    await reset(late);
    await openEditor();
    await page.keyboard.type('Half typed');
    await settled();
    // The page answers Back by itself, or by asking the program: either way it settles.
    await historyStep(page, -1);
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
    const goBack = { Back: () => historyStep(page, -1), Escape: () => page.keyboard.press('Escape') };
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
    // Answers what is seen once Back or Escape is answered.
    const after = async (screen) => {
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
    for (const [name, shown] of typedCosts) {
      const stored = storedBills(name);
      const want = `${name} ${Number(shown.replace(/,/g, ''))}`;
      console.log(`  ${name}, its field showing "${shown}": stored ${JSON.stringify(stored)}`);
      if (stored.length !== 1 || stored[0] !== want) bad.push(`stored ${JSON.stringify(stored)}, not "${want}" as the field showed`);
    }
    expect(code === 0 && typedNames.length === rounds.length && bad.length === 0,
      `exit ${code}, ${typedNames.length} bills typed: ${bad.join('\n')}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
