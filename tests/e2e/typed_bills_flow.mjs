// Bills typed as a quick user types them, in the new-bill editor at a phone's size (430×932), on
// a data folder seeded with one picked profile of forty bills (the page benchmark's fixture):
// five bills one after another, each field put in whole as autofill or a paste puts it (no
// keys), switches and pickers set, then Save, without waiting for anything in between. Beside
// busy loops of the flow's own, with every answer held back 1,200 ms, and with one post in three
// answered 503, every bill is stored with its own fields and "Added" shows after each Save.
// Around Save: a cost whose post the program never takes goes in with the Save that follows it
// and never into the next bill; a Save whose answer is lost after the program acted leaves the
// emptied form to the program (the text it cleared is not entered again, and that is said);
// selection keys and an input method's word typed right after Save act as they do on time; a key
// typed on a focused button behind a held tap is entered or said. The store file is read once
// the program has stopped.
//
//   node typed_bills_flow.mjs --program PATH --seed PATH_OF_page_fixture [--runs N] [--busy N] [--out DIR]
//
// --runs: how many times the five bills are typed beside the busy loops (default 3); --busy: how
// many busy loops load the machine meanwhile (default 6).
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import {
  answersLate, check, expect, failSetup, finish, openBrowser, option, pageLookups, setUp, settle, startBusyLoops, startSeeded,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node typed_bills_flow.mjs --program PATH --seed PATH [--runs N] [--busy N] [--out DIR]',
  defaultOut: 'brivel-e2e-typed-bills',
});
const loadedRuns = Number(option('--runs') ?? 3);
const busyLoops = Number(option('--busy') ?? 6);
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-typed-bills-');
const { byId, field, openBillEditor: openEditor, closeSheet: closeEditor } = pageLookups(page);
const runs = [];
const settled = () => settle(page);
const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });
const store = join(work, 'data', 'Brivel.store');

// Each bill the flows below saved, as the store file must hold it: "name|cost|note|category|occurrence".
const expected = [];
// Names that must not be in the store at all, or only once.
const storedOnce = [];

// The bills the store file holds, as "name|cost|note|category|occurrence" lines, the cost as a
// number. The program holds its store for itself while it runs: read once it has stopped.
function storedBills() {
  const sql = `SELECT b.name, b.cost, IFNULL(b.note, ''), IFNULL(c.name, ''), b.occurring
    FROM "BillEntity" b LEFT JOIN "CategoryEntity" c ON c.pk = b.category;`;
  const read = spawnSync('sqlite3', ['-readonly', '-separator', '|', store, sql], { encoding: 'utf8' });
  if (read.status !== 0) throw new Error(`sqlite3 could not read the store: ${read.error ?? read.stderr}`);
  return read.stdout.trim().split('\n').filter(Boolean).map((line) => {
    const [name, cost, ...rest] = line.split('|');
    return [name, Number(cost), ...rest].join('|');
  });
}

const statusText = () => page.locator('#status').textContent();
const focusedId = () => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.tagName);
const editorNow = async () => ({
  name: await field('billName').inputValue(), cost: await field('billCost').inputValue(), focus: await focusedId(),
  status: await statusText(),
});



// Back to the bills list with answers on time, whatever an earlier check left open or said.
async function reset(late) {
  await late.set(0);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await settled();
  while (await page.locator('#status .status-dismiss:visible').count()) await page.locator('#status .status-dismiss').click();
  while ((await page.locator('.sheet').count()) > 0) {
    if (await field('billName').count()) {
      await field('billName').fill('');
      await settled();
    }
    await closeEditor();
  }
}


// Runs in the page before its own script: for each answer to a Save, whether "Added" shows once
// that answer is applied (the page applies an answer in the task that reads it), or showed when
// the Save was posted (the app shows one toast at a time for its while, and a Save made while
// the toast of the one before is up does not show another), in `window.savesAnswered` as true
// or false.
function watchSaves() {
  window.savesAnswered = [];
  const fetch = window.fetch;
  window.fetch = function watchedFetch(input, init) {
    const result = fetch.call(this, input, init);
    const save = document.querySelector('[data-id="saveBill"]')?.dataset.action;
    let action = null;
    try { action = init && typeof init.body === 'string' ? JSON.parse(init.body) : null; } catch { /* not JSON */ }
    if (!save || !action || action.id !== save || action.event !== 'tap') return result;
    const added = () => !!document.querySelector('[data-id="toast"]');
    const upBefore = added();
    return result.then((response) => {
      if (!response.ok) return response;
      const json = response.json;
      response.json = function watchedJson() {
        const body = json.call(this);
        body.then(() => setTimeout(() => window.savesAnswered.push(upBefore || added())), () => {});
        return body;
      };
      return response;
    });
  };
}

// The five bills of one run, each with what the store must hold for it and how it is put in:
// every field whole (fill), the switches and pickers as a tap sets them.
const occurrence = (label) => page.locator('.sheet [data-id="occurring"] select').selectOption({ label });
const fiveBills = (run) => [
  { name: `Rent ${run}`, cost: '950', stored: `Rent ${run}|950|||2`, more: async () => {
    await occurrence('Yearly');
    await page.locator('.sheet [data-id="monthPicker"] select').selectOption({ label: 'March' });
  } },
  { name: `Power ${run}`, cost: '80,50', stored: `Power ${run}|80.5||Category 3|0`, more: async () => {
    await page.locator('.sheet [data-id="connectCategory"] input[type="checkbox"]').check();
    await page.locator('.sheet [data-id="categoryPicker"] select').selectOption({ label: 'Category 3' });
  } },
  { name: `Water ${run}`, cost: '31.25', stored: `Water ${run}|31.25|||1`, more: async () => {
    await occurrence('Quarterly');
    await page.locator('.sheet [data-id="quarterPicker"] select').selectOption({ index: 1 });
  } },
  { name: `Fuel ${run}`, cost: '60.5', stored: `Fuel ${run}|60.5|||0`, more: async () => {} },
  { name: `Streaming ${run}`, cost: '12.99', stored: `Streaming ${run}|12.99|Family plan||0`, more: async () => {
    await page.locator('.sheet [data-id="connectNote"] input[type="checkbox"]').check();
    await field('billNote').fill('Family plan');
  } },
];

// Types the five bills of `run` one after another without waiting for any answer, then waits
// until every post is answered; answers what went wrong, with the form as it is left.
async function typeFiveBills(run) {
  const bad = [];
  await page.evaluate(() => { window.savesAnswered = []; });
  const bills = fiveBills(run);
  // The posts and their answers, to show what the page did when a bill went wrong.
  const began = Date.now();
  const trace = [];
  const sent = (request) => {
    if (request.url().endsWith('/action')) {
      const { id, event, value, texts, before } = request.postDataJSON() ?? {};
      trace.push(`${Date.now() - began} ms: ${event} ${id}${value !== undefined ? ` ${JSON.stringify(value)}` : ''}` +
        `${texts ? ` texts ${JSON.stringify(texts.map((t) => t.value))}` : ''}${before ? ` before ${before.length}` : ''}`);
    }
  };
  const answered = (response) => {
    if (response.url().endsWith('/action')) trace.push(`${Date.now() - began} ms: answered ${response.status()}`);
  };
  page.on('request', sent);
  page.on('response', answered);
  try {
    for (const bill of bills) {
      await field('billName').fill(bill.name);
      await field('billCost').fill(bill.cost);
      await bill.more();
      await byId('saveBill').click();
    }
    await settled();
  } finally {
    page.off('request', sent);
    page.off('response', answered);
  }
  const form = await editorNow();
  const saves = await page.evaluate(() => window.savesAnswered);
  if (form.name !== '' || form.cost !== '') bad.push(`run ${run}: after five Saves the form holds ${JSON.stringify(form)}`);
  if (saves.length !== bills.length || saves.includes(false)) {
    bad.push(`run ${run}: "Added" after each of the ${saves.length} Saves answered: ${JSON.stringify(saves)}; the form ${JSON.stringify(form)}`);
  }
  if (process.env.TRACE_DIR) (await import('node:fs')).writeFileSync(`${process.env.TRACE_DIR}/run-${run}.txt`, trace.join('\n'));
  if (bad.length) {
    await shot(`five-bills-${run}`);
    console.log(`  run ${run}, the posts:\n    ${trace.join('\n    ')}`);
  }
  for (const bill of bills) expected.push(bill.stored);
  return bad;
}

let cdp;

try {
  await context.addInitScript(watchSaves);
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 40 });
  runs.push(app);
  await page.setViewportSize({ width: 430, height: 932 });
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  const late = await answersLate(page);
  cdp = await page.context().newCDPSession(page);

  await check(`five bills typed at once, each field put in whole, ${loadedRuns} times beside ${busyLoops} busy loops: every one added`, async () => {
    await reset(late);
    const stopBusy = startBusyLoops(busyLoops);
    const bad = [];
    try {
      for (let run = 1; run <= loadedRuns; run += 1) {
        await openEditor();
        bad.push(...await typeFiveBills(`L${run}`));
        await closeEditor();
      }
    } finally {
      stopBusy();
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('five bills typed at once with every answer held back 1,200 ms: every one added', async () => {
    await reset(late);
    await openEditor();
    await late.set(1200);
    const bad = await typeFiveBills('H');
    await late.set(0);
    await closeEditor();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('five bills typed at once with one post in three answered 503: every one added', async () => {
    await reset(late);
    await openEditor();
    let posts = 0;
    const busy = (route) => {
      posts += 1;
      return posts % 3 === 0
        ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) })
        : route.continue();
    };
    await page.route('**/action', busy);
    const bad = await typeFiveBills('B');
    await page.unroute('**/action', busy);
    console.log(`  ${posts} posts, ${Math.floor(posts / 3)} of them answered 503`);
    await closeEditor();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a Save tapped at once behind a cost the program never takes stores the cost shown, or keeps it and says so; '
    + 'the next bill never receives it', async () => {
    await reset(late);
    await openEditor();
    const posts = [];
    const record = (request) => { if (request.url().endsWith('/action')) posts.push(request.postDataJSON()); };
    page.on('request', record);
    const busy = (route) => {
      const action = route.request().postDataJSON();
      return action?.event === 'set' && action?.value === '25'
        ? route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) })
        : route.continue();
    };
    await field('billName').fill('Insurance');
    await settled();
    await page.route('**/action', busy);
    await field('billCost').fill('25');
    await byId('saveBill').click();
    await settled();
    await page.unroute('**/action', busy);
    const after = await editorNow();
    console.log(`  after Save: ${JSON.stringify(after)}`);
    const added = after.name === '' && after.cost === '';
    const kept = after.name === 'Insurance' && after.cost === '25' && after.status !== '';
    if (added) expected.push('Insurance|25|||0');
    // The next bill, typed and saved: its cost is its own.
    const mark = posts.length;
    await field('billName').fill('Next bill');
    await field('billCost').fill('3');
    await settled();
    await byId('saveBill').click();
    await settled();
    page.off('request', record);
    const next = await editorNow();
    const leaked = posts.slice(mark).filter((p) => p.value === '25' || p.texts?.some((t) => t.value === '25'));
    if (next.name === '') expected.push('Next bill|3|||0');
    storedOnce.push('Insurance');
    await closeEditor();
    expect(added || kept, `after the Save the form holds ${JSON.stringify(after)}`);
    expect(leaked.length === 0, `"25" was posted again with the next bill: ${JSON.stringify(leaked)}`);
    expect(next.name === '', `the next bill was not added: ${JSON.stringify(next)}`);
  });

  await check('a cost the page kept across a Save whose answer was lost never goes into the emptied form: it is refused and said', async () => {
    await reset(late);
    await openEditor();
    await field('billName').fill('Answer lost');
    await settled();
    // No post that carries the cost reaches the program but the Save, which the program takes
    // and answers; the answer never reaches the page, which keeps the cost it showed.
    let lost = false;
    const loseSave = async (route) => {
      const action = route.request().postDataJSON();
      if (lost || !(action?.value === '4' || action?.texts?.some((t) => t.value === '4'))) return route.continue();
      if (action.event !== 'tap') {
        return route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'Brivel is busy and did not answer in time. Try again in a moment.' }) });
      }
      lost = true;
      await route.fetch();
      return route.abort('connectionreset');
    };
    await page.route('**/action', loseSave);
    await field('billCost').fill('4');
    await settled();
    await byId('saveBill').click();
    await settled();
    await page.unroute('**/action', loseSave);
    const after = await editorNow();
    console.log(`  the Save's answer lost: ${JSON.stringify(after)}`);
    // The next bill's name, and Save: the kept cost is not the next bill's (the store holds no
    // "After lost" of cost 4).
    await field('billName').fill('After lost');
    await settled();
    await byId('saveBill').click();
    await settled();
    const again = await editorNow();
    console.log(`  the next bill saved: ${JSON.stringify(again)}`);
    expected.push('Answer lost|4|||0');
    storedOnce.push('Answer lost');
    const added = again.name === '';
    if (!added) {
      await field('billCost').fill('6');
      await settled();
      await byId('saveBill').click();
      await settled();
      expected.push('After lost|6|||0');
    } else {
      expected.push(`After lost|${Number(again.cost || 0)}|||0`);
    }
    while (await page.locator('#status .status-dismiss:visible').count()) await page.locator('#status .status-dismiss').click();
    await closeEditor();
    // Refused as the page next posted, or with the next Save: either way said, and not the next bill's.
    expect(again.cost === '' && again.status.includes('"4"'),
      `the kept cost went into the next bill, or nothing was said: ${JSON.stringify(again)}`);
  });

  await check('a tap on Save that the answer before it disabled, while the name the page shows is not answered yet, adds the bill', async () => {
    await reset(late);
    await openEditor();
    await field('billName').fill('Before');
    await field('billCost').fill('1');
    await settled();
    await late.set(1200);
    await byId('saveBill').click();
    // The next bill put in while the Save is unanswered: typed in once it is, while the program,
    // which has not got the name yet, shows Save disabled.
    await field('billName').fill('Tapped disabled');
    await field('billCost').fill('2');
    await page.waitForFunction(() => document.querySelector('.sheet input[data-id="billName"]')?.value === 'Tapped disabled' &&
      document.querySelector('.sheet [data-id="saveBill"]')?.disabled);
    await byId('saveBill').click({ force: true });
    await settled();
    await late.set(0);
    const form = await editorNow();
    console.log(`  after the tap: ${JSON.stringify(form)}`);
    expected.push('Before|1|||0');
    if (form.name === '') expected.push('Tapped disabled|2|||0');
    await closeEditor();
    expect(form.name === '' && form.cost === '', `the tap went nowhere: the form holds ${JSON.stringify(form)}`);
  });

  // What is typed right after Save, as keys; the name it must leave in the emptied form.
  const selections = [
    ['Shift+Home', ['Old name', 'Shift+Home', 'New'], 'New'],
    ['Shift+Home, Ctrl+X', ['Junk', 'Shift+Home', 'Control+x', 'Bread'], 'Bread'],
    ['Shift+Left', ['Powr', 'Shift+ArrowLeft', 'r'], 'Powr'],
    ['Home', ['ater', 'Home', 'W'], 'Water'],
    ['Ctrl+A', ['Gone', 'Control+a', 'Tax'], 'Tax'],
  ];
  const typeKeys = async (keys) => {
    for (const key of keys) {
      if (/^(Home|End|Delete|Backspace|Enter)$|\+/.test(key)) await page.keyboard.press(key);
      else await page.keyboard.type(key);
    }
  };

  await check('selection keys typed right after Save act on the emptied name as on time, at 0, 400 and 1,200 ms late', async () => {
    await reset(late);
    await openEditor();
    const bad = [];
    let n = 0;
    for (const delay of [0, 400, 1200]) {
      for (const [what, keys, name] of selections) {
        n += 1;
        await late.set(0);
        await field('billName').fill(`Keyed ${n}`);
        await field('billCost').fill('1');
        await settled();
        await late.set(delay);
        await byId('saveBill').click();
        await typeKeys(keys);
        await settled();
        const form = await editorNow();
        expected.push(`Keyed ${n}|1|||0`);
        if (form.name !== name || form.focus !== 'billName') {
          bad.push(`${what}, ${delay} ms: the emptied form holds ${JSON.stringify(form)}, not "${name}"`);
          continue;
        }
        await late.set(0);
        await field('billCost').fill('2');
        await settled();
        await byId('saveBill').click();
        await settled();
        expected.push(`${name}|2|||0`);
      }
    }
    await late.set(0);
    await closeEditor();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a word an input method composes right after Save goes into the emptied name once, at 0, 400 and 1,200 ms late', async () => {
    await reset(late);
    await openEditor();
    const bad = [];
    for (const [i, delay] of [0, 400, 1200].entries()) {
      await late.set(0);
      await field('billName').fill(`Kanji ${i}`);
      await field('billCost').fill('9');
      await settled();
      await late.set(delay);
      await byId('saveBill').click();
      await cdp.send('Input.imeSetComposition', { text: 'すいど', selectionStart: 3, selectionEnd: 3 });
      await cdp.send('Input.insertText', { text: '水道' });
      await settled();
      const form = await editorNow();
      console.log(`  ${delay} ms: ${JSON.stringify(form)}`);
      expected.push(`Kanji ${i}|9|||0`);
      if (form.name !== '水道' && !(form.name === '' && form.status.includes('水道'))) {
        bad.push(`${delay} ms: the emptied form holds ${JSON.stringify(form)}`);
      }
      await late.set(0);
      await field('billName').fill('');
      await settled();
      while (await page.locator('#status .status-dismiss:visible').count()) await page.locator('#status .status-dismiss').click();
    }
    await closeEditor();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a key typed on a focused button behind a held tap is entered or said', async () => {
    await reset(late);
    await page.locator('[data-id="billRow"]:visible').first().click();
    await byId('updateBill').waitFor();
    await settled();
    const bad = [];
    for (const key of ['7', 'Backspace', 'Enter']) {
      await late.set(1200);
      await field('billName').click();
      await page.keyboard.press('End');
      // Return holds what follows until it is answered; the tap on Update waits behind the
      // key typed meanwhile, and a key is typed on the button it focused.
      await page.keyboard.press('Enter');
      await page.keyboard.type('x');
      await byId('updateBill').click();
      await page.keyboard.press(key);
      await settled();
      const seen = await page.evaluate(() => ({
        status: document.getElementById('status').textContent,
        name: document.querySelector('input[data-id="billName"]')?.value,
        focus: document.activeElement?.dataset?.id ?? document.activeElement?.tagName,
      }));
      console.log(`  "${key}" on Update: ${JSON.stringify(seen)}`);
      await late.set(0);
      const entered = (key === '7' && seen.name?.endsWith('x7')) || (key === 'Backspace' && !seen.name?.endsWith('x'));
      const said = seen.status.includes({ 7: '"7"', Backspace: 'Backspace', Enter: 'Return' }[key]);
      if (!entered && !said && key !== 'Enter') bad.push(`"${key}" typed on Update went nowhere without a word: ${JSON.stringify(seen)}`);
      if (key === 'Enter' && !said && !(await page.locator('[data-id="toast"]').count())) {
        // Return on the button presses it: the update is said by its toast.
        bad.push(`Return typed on Update went nowhere without a word: ${JSON.stringify(seen)}`);
      }
      while (await page.locator('#status .status-dismiss:visible').count()) await page.locator('#status .status-dismiss').click();
    }
    await page.locator('button.nav-back:visible').last().click();
    await settled();
    expect(bad.length === 0, bad.join('\n'));
  });

  // Ctrl-C in the program's terminal: the page still open says that Brivel has stopped and
  // what to do, once it can no longer reach it.
  app.child.kill('SIGINT');
  const { code } = await app.exited;

  await check('after Ctrl-C the open page says that Brivel has stopped, and to start it again and open the new address', async () => {
    await page.waitForFunction(() => /Brivel has stopped/.test(document.getElementById('status').textContent))
      .catch(async () => { throw new Error(`the status line says "${await statusText()}"`); });
    const said = await statusText();
    await shot('stopped');
    console.log(`  the status line: "${said}"`);
    expect(/start it again/i.test(said) && /new address/i.test(said), `the status line says "${said}"`);
  });

  await check('the bills typed are in the store file each with its own fields, once the program has stopped', async () => {
    const stored = storedBills();
    const missing = expected.filter((line) => !stored.includes(line));
    const twice = storedOnce.filter((name) => stored.filter((line) => line.startsWith(`${name}|`)).length > 1);
    // Every bill but the forty seeded ("Bill N", one of them updated above) is one typed here,
    // with the fields it was typed with.
    const stray = stored.filter((line) => !/^Bill \d+/.test(line) && !expected.includes(line));
    console.log(`  ${expected.length} bills typed; missing ${JSON.stringify(missing)}; stored twice ${JSON.stringify(twice)}; stray ${JSON.stringify(stray)}`);
    expect(code === 0 && missing.length === 0 && twice.length === 0 && stray.length === 0,
      `exit ${code}; missing ${JSON.stringify(missing)}; twice ${JSON.stringify(twice)}; stray ${JSON.stringify(stray)}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
