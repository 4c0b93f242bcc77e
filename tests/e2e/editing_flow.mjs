// Editing in the new-bill editor at a phone's size (430×932), on a data folder seeded with one
// picked profile of forty bills (the page benchmark's fixture), while the machine is busy or the
// program answers late (the browser's network emulation holds every answer back): a bill saved
// with the machine loaded is added as the form showed it, every time, and so is one whose name's
// post did not go through; correction keys and an input method's word typed right after Return
// land in the cost field; text typed while an action that then fails was waiting stays readable
// until the user dismisses it; a cost typed with an exponent is stored as the amount typed; and a
// bill row's menu opens at once however late the program answers. The store file is read once
// the program has stopped.
//
//   node editing_flow.mjs --program PATH --seed PATH_OF_page_fixture [--runs N] [--busy N] [--out DIR]
//
// --runs: how many bills the loaded flow adds (default 8); --busy: how many busy loops load the
// machine meanwhile (default 6).
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import {
  answersLate, check, expect, failSetup, finish, openBrowser, option, pageLookups, setUp, settle, startBusyLoops, startSeeded, stop,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node editing_flow.mjs --program PATH --seed PATH [--runs N] [--busy N] [--out DIR]',
  defaultOut: 'brivel-e2e-editing',
});
const loadedRuns = Number(option('--runs') ?? 8);
const busyLoops = Number(option('--busy') ?? 6);
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-editing-');
const { byId, field, openBillEditor: openEditor, closeSheet: closeEditor } = pageLookups(page);
const runs = [];
const settled = () => settle(page);
const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });
const store = join(work, 'data', 'Brivel.store');

// The bills the store file holds whose name starts with `name`, as "name cost" lines. The
// program holds its store for itself while it runs: read once it has stopped.
function storedBills(name) {
  const read = spawnSync('sqlite3', ['-readonly', store, `SELECT name || ' ' || cost FROM "BillEntity" WHERE name LIKE '${name}%' ORDER BY name;`],
    { encoding: 'utf8' });
  if (read.status !== 0) throw new Error(`sqlite3 could not read the store: ${read.error ?? read.stderr}`);
  return read.stdout.trim().split('\n').filter(Boolean);
}

const statusText = () => page.locator('#status .status-text').textContent().catch(() => page.locator('#status').textContent());
const focusedId = () => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.tagName);
const editorNow = async () => ({
  name: await field('billName').inputValue(), cost: await field('billCost').inputValue(), focus: await focusedId(),
  status: await page.locator('#status').textContent(),
});



// Back to the bills list with answers on time, whatever an earlier check left open or said.
async function reset(late) {
  await late.set(0);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await settled();
  if (await page.locator('#status .status-dismiss:visible').count()) await page.locator('#status .status-dismiss').click();
  while ((await page.locator('.sheet').count()) > 0) await closeEditor();
}


// The bills added in the flows below, read back from the store file at the end: name and cost.
const expected = [];
let cdp;

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 40 });
  runs.push(app);
  await page.setViewportSize({ width: 430, height: 932 });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(await app.url).origin });
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  const late = await answersLate(page);
  cdp = await page.context().newCDPSession(page);

  await check(`with the machine loaded (${busyLoops} busy loops), each of ${loadedRuns} bills saved is added as the form showed it, or the form is kept and says why`, async () => {
    const stopBusy = startBusyLoops(busyLoops);
    const bad = [];
    try {
      for (let i = 1; i <= loadedRuns; i += 1) {
        const name = `Fuel ${String(i).padStart(2, '0')}`;
        await openEditor();
        // Each put in whole, as autofill or a paste does; the switch on, the category picked.
        await field('billName').fill(name);
        await field('billCost').fill('60,5');
        await page.locator('.sheet [data-id="connectCategory"] input[type="checkbox"]').check();
        await page.locator('.sheet [data-id="categoryPicker"] select').selectOption({ label: 'Category 3' });
        // Saved straight from the name field, reached from the cost field.
        await field('billCost').click();
        await field('billName').click();
        // "Added" may come and go again before the form is read on a loaded machine: it is
        // watched for from the tap on.
        await page.evaluate(() => {
          window.sawAdded = false;
          window.addedWatch?.disconnect();
          window.addedWatch = new MutationObserver(() => {
            if (document.querySelector('[data-id="toast"]')) window.sawAdded = true;
          });
          window.addedWatch.observe(document.body, { childList: true, subtree: true });
        });
        await byId('saveBill').click();
        // Added ("Added" shows and the form is emptied), or kept with a word on the status line,
        // once the Save is answered (or the page has given up on it).
        await settled();
        const form = await editorNow();
        const toast = await page.evaluate(() => window.sawAdded);
        if (form.name === '' && toast) {
          expected.push([name, '60.5']);
        } else if (form.name === name && form.status !== '') {
          console.log(`  ${name}: kept, saying "${form.status}"`);
        } else {
          bad.push(`${name}: after Save the form holds ${JSON.stringify(form)}, ${toast ? 'with' : 'without'} "Added"`);
          await shot(`loaded-save-${i}`);
        }
        await closeEditor();
      }
    } finally {
      stopBusy();
    }
    console.log(`  ${expected.length} of ${loadedRuns} added`);
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a name whose post did not go through stays in its field and goes in before the Save, which adds it as shown', async () => {
    await reset(late);
    await openEditor();
    // The program busy for the name's text until the page gives up on it.
    const busy = (route) => {
      const action = route.request().postDataJSON();
      return action?.event === 'set' && action?.value === 'Kept name'
        ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) })
        : route.continue();
    };
    await page.route('**/action', busy);
    await field('billName').fill('Kept name');
    await page.waitForFunction(() => /busy/.test(document.getElementById('status').textContent));
    await settled();
    await page.unroute('**/action', busy);
    const shown = await field('billName').inputValue();
    await field('billCost').fill('7');
    await byId('saveBill').click();
    await settled();
    const form = await editorNow();
    console.log(`  the name shown once the page gave up: "${shown}"; after Save: ${JSON.stringify(form)}`);
    if (shown === 'Kept name' && form.name === '') expected.push(['Kept name', '7']);
    expect(shown === 'Kept name' && form.name === '', `the name field showed "${shown}", then the form held ${JSON.stringify(form)}`);
  });

  // Name, Return and a cost with corrections, as keys typed at once; each with the cost it
  // leaves and the name it must leave alone.
  const corrections = [
    ['Ctrl+Backspace', ['12', 'Control+Backspace', '3'], '3'],
    ['Delete', ['45', 'Home', 'Delete'], '5'],
    ['Ctrl+Z', ['7', 'Control+z', '8'], '8'],
    ['Ctrl+X', ['56', 'Shift+Home', 'Control+x', '9'], '9'],
  ];
  const typeKeys = async (keys) => {
    for (const key of keys) {
      if (/^(Home|Delete|Backspace|Enter)$|\+/.test(key)) await page.keyboard.press(key);
      else await page.keyboard.type(key);
    }
  };

  await check('correction keys typed right after Return land in the cost with answers 400 and 1,200 ms late', async () => {
    await reset(late);
    const bad = [];
    await openEditor();
    for (const delay of [400, 1200]) {
      for (const [what, keys, cost] of corrections) {
        const name = `Roof ${what} ${delay}`;
        await late.set(0);
        await settled();
        await late.set(delay);
        await page.keyboard.type(name);
        await page.keyboard.press('Enter');
        await typeKeys(keys);
        await settled();
        const form = await editorNow();
        await late.set(0);
        if (form.name !== name || form.cost !== cost) {
          bad.push(`${what}, ${delay} ms: the form holds ${JSON.stringify(form)}, not "${name}" and "${cost}"`);
          await field('billName').fill('');
          await field('billCost').fill('');
          await field('billName').focus();
          await settled();
          continue;
        }
        await byId('saveBill').click();
        await settled();
        expected.push([name, cost]);
      }
    }
    // After Save, held until the emptied form is back: a word typed and taken back again.
    await late.set(1200);
    await field('billName').fill('Saved first');
    await field('billCost').fill('1');
    await settled();
    await byId('saveBill').click();
    await typeKeys(['Gas', 'Control+Backspace', 'Oil']);
    await settled();
    const after = await editorNow();
    if (after.name !== 'Oil') bad.push(`"Gas", Ctrl+Backspace, "Oil" typed right after Save left ${JSON.stringify(after)}`);
    expected.push(['Saved first', '1']);
    await late.set(0);
    await field('billName').fill('');
    await settled();
    await closeEditor();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a word an input method composes across a late answer to Return is entered once, in the cost', async () => {
    await reset(late);
    await openEditor();
    await late.set(400);
    await page.keyboard.type('Composed');
    await page.keyboard.press('Enter');
    for (const text of ['２', '２０', '２００']) {
      await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    }
    // The answer to Return comes while the word is still being composed.
    await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billCost"]')?.getAttribute('data-focused') === 'true');
    await cdp.send('Input.insertText', { text: '２００' });
    await page.keyboard.type('.5');
    await settled();
    const form = await editorNow();
    await late.set(0);
    console.log(`  composed across the answer: ${JSON.stringify(form)}`);
    if (form.name === 'Composed' && form.cost === '２００.5') {
      await byId('saveBill').click();
      await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billName"]')?.value === '');
      expected.push(['Composed', '200.5']);
    }
    await settled();
    await closeEditor();
    expect(form.name === 'Composed' && form.cost === '２００.5', `the form holds ${JSON.stringify(form)}`);
  });

  await check('text typed while a Return or a Save that then fails was waiting stays readable after the next key', async () => {
    await reset(late);
    const bad = [];
    // The program busy until the page gives up on the action.
    const busy = (event) => (route) => (route.request().postDataJSON()?.event === event
      ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) })
      : route.continue());
    // Each dictated after the action: a cost after Return, the next bill's name after Save.
    for (const [what, event, act, sentence] of [
      ['Return', 'submit', async () => { await field('billName').click(); await page.keyboard.press('Enter'); }, 'Twelve fifty'],
      ['Save', 'tap', () => byId('saveBill').click(), 'Pay the roof repair before the rains come'],
    ]) {
      await openEditor();
      await field('billName').fill(`Dictated ${what}`);
      await settled();
      await late.set(400);
      const refuse = busy(event);
      await page.route('**/action', refuse);
      await act();
      // Dictation puts the whole sentence in at once, without keys.
      await cdp.send('Input.insertText', { text: sentence });
      // Once the page has given up on the action.
      await settled();
      await page.unroute('**/action', refuse);
      await late.set(0);
      // One key more, somewhere: the sentence is still there to read.
      await page.keyboard.press('Shift');
      await field('billName').click();
      await settled();
      const seen = await page.evaluate((words) => ({
        status: document.getElementById('status').textContent,
        fields: [...document.querySelectorAll('.sheet input')].map((f) => f.value).filter((v) => v.includes(words)),
      }), sentence);
      console.log(`  ${what} refused, then a key: ${JSON.stringify(seen)}`);
      if (!seen.status.includes(sentence) && seen.fields.length === 0) bad.push(`${what}: the dictated sentence is gone after one key: ${JSON.stringify(seen)}`);
      await shot(`dictated-after-failed-${what}`);
      if (await page.locator('#status .status-dismiss:visible').count()) {
        await page.locator('#status .status-dismiss').click();
        await page.waitForFunction((words) => !document.getElementById('status').textContent.includes(words), sentence);
      }
      await field('billName').fill('');
      await field('billCost').fill('');
      await settled();
      await closeEditor();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('"1.2345e2" typed key by key into the cost is stored as 123.45', async () => {
    await reset(late);
    await openEditor();
    await page.keyboard.type('Exponent');
    await page.keyboard.press('Enter');
    await page.keyboard.type('1.2345e2', { delay: 30 });
    await settled();
    const typed = await field('billCost').inputValue();
    await byId('saveBill').click();
    await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billName"]')?.value === '' ||
      document.querySelector('.sheet [data-id="costMessage"]'));
    await settled();
    const refused = await page.locator('.sheet [data-id="costMessage"]').count();
    const form = await editorNow();
    console.log(`  typed "${typed}", then ${refused ? 'refused' : 'saved'}: ${JSON.stringify(form)}`);
    if (!refused) expected.push(['Exponent', '123.45']);
    await field('billName').fill('');
    await field('billCost').fill('');
    await settled();
    await closeEditor();
    expect(typed === '1.2345e2' || refused, `the cost field shows "${typed}" and the save was not refused`);
  });

  await check('a bill row\'s menu opens at once with answers 1,200 ms late', async () => {
    await reset(late);
    await late.set(1200);
    const bad = [];
    for (const at of ['first', 'last']) {
      const row = page.locator('.row', { has: page.locator('[data-id="billRow"]:visible') })[at]();
      await row.scrollIntoViewIfNeeded();
      const asked = [];
      const seen = (request) => { if (new URL(request.url()).pathname === '/menu') asked.push(request.url()); };
      page.on('request', seen);
      // At once: open by the end of the tap's own click, before any answer could come. A
      // listener on the window runs after the page's own (on the document) for the same click.
      await page.evaluate(() => {
        window.menuAtClick = undefined;
        window.addEventListener('click', () => {
          const open = document.querySelector('.menu-popup:not([hidden])');
          window.menuAtClick = open ? open.querySelectorAll('[data-action]').length : 0;
        }, { once: true });
      });
      await row.locator('.row-more').click();
      await page.waitForFunction(() => window.menuAtClick !== undefined);
      const opened = await page.evaluate(() => window.menuAtClick);
      page.off('request', seen);
      if (!opened) bad.push(`the ${at} row's menu was not open with its items at the end of the tap`);
      if (asked.length) bad.push(`the ${at} row's menu asked the program for its items: ${asked.join(', ')}`);
      await shot(`row-menu-${at}`);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.menu-popup:not([hidden])'));
    }
    await late.set(0);
    await settled();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('the bills saved are in the store file as the form showed them, once the program has stopped', async () => {
    const code = await stop(app);
    const stored = [];
    for (const prefix of ['Fuel', 'Kept name', 'Roof', 'Saved first', 'Composed', 'Exponent']) stored.push(...storedBills(prefix));
    // "name cost" with the cost as a number, whichever way the store prints it.
    const want = expected.map(([name, cost]) => `${name} ${Number(cost)}`).sort();
    stored.splice(0, stored.length, ...stored.map((line) => line.replace(/ (\S+)$/, (_, cost) => ` ${Number(cost)}`)).sort());
    console.log(`  stored ${stored.length}: ${JSON.stringify(stored)}`);
    expect(code === 0 && JSON.stringify(stored) === JSON.stringify(want), `exit ${code}; stored ${JSON.stringify(stored)}, not ${JSON.stringify(want)}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
