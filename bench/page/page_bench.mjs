// The real program as a person uses it, in headless Chromium at a phone viewport, at 1,000,
// 10,000 and 50,000 bills: page_fixture seeds a data folder (one profile of N bills, picked:
// the benchmarks' store of bench/common/bill_store.h, monthly, quarterly and yearly bills mixed),
// then the shipped `brivel` is started on it (both tabs, the SDK configured) for each run.
// Run by hand, not in CI:
//
//   node bench/page/page_bench.mjs --fixture build/rel/bench/page/page_fixture \
//       --program build/rel/Brivel/shell/brivel [--base OTHER/brivel] [--runs 3] \
//       [--bills 1000,10000,50000] [--actions 2000] [--timings 5]
//
// Each run measures every size in turn, with the program and, with --base, with another build of
// it (the code before a change, whose figures are printed beside), the order turning from run to
// run (verdict.mjs: alternate), and times each action --timings times in a row on the same page
// (an action of a few milliseconds of CPU varies by a third from one time to the next). Each goal
// of the largest size is printed at the end beside its figure, met or not, and the process exits
// with 1 when one is missed. For each size it prints, as the median of the runs' medians,
// each figure as the browser feels it
// (from the input to its change on screen and the next frame painted) and as the server
// spent it (the sum of the Server-Timing "total" of the posts the action made):
//   first paint     from asking for the page to its first contentful paint
//   rows shown      from asking for the page until a row is found and two frames passed
//   screen filled   from asking for the page until the bills list's rows cover the screen (no
//                   placeholder left in view) and two frames passed
//   tap row         click on the first bill to its detail page shown
//   edit bill       that bill's cost changed in its detail page: the update clicked to its notice
//                   shown
//   search letter   one letter typed into the focused search field to the results shown
//   clear search    the letter deleted to the whole list shown again
//   open editor     the add button clicked to the new-bill editor's name field shown
//   first add       the editor's save clicked to the editor emptied for the next bill (the
//                   program's first add)
//   delete          the delete dialog of the first row's bill confirmed to that row gone
//   scroll          the page scrolled 3,000 px down to the rows there painted
//   open forecast   the forecast tab clicked to its month cards shown
//   push month      January's card clicked to its month screen shown
//   open checklist  January's summary clicked to its left-to-pay checklist shown
//   tick checklist  an unpaid bill of January's checklist ticked to it shown paid
//   back            the month screen's back button (its checklist closed) to the month cards shown
//   RSS             the program's resident memory with the page open, and after --actions
//                   more actions of every kind in the last run (a round of them: a search letter
//                   typed and deleted, a row tapped, its cost edited and left, a bill added in
//                   the editor, the first row's bill deleted, the list scrolled and back, the
//                   forecast opened, a month pushed, its checklist opened and a bill of it
//                   ticked, back to the bills list; the months pushed in turn), read two seconds
//                   after the last of them (and, in brackets, at the last of them)
//   RSS peak        the most the program held resident since it started (the kernel's VmHWM, or
//                   the most read after a round of actions where that was more)
//   RSS curve       the resident memory after the round that passed each further 250 actions,
//                   and at the last of them
//   slowest push    the slowest server time of the month pushes of those rounds (and, in
//                   brackets, how much of it the main thread spent on the push itself: the rest
//                   waited for the main thread)
// and for each action the CPU the program's main thread spent from the input to the screen
// settled (the kernel's count of the thread's time on a CPU, so that a busy machine does not
// hide a change; it holds what the action scheduled on the main thread for later too), and,
// as "after", what it spent in the 300 ms after that (work left behind once the screen settled),
// and, as "page main thread CPU", what the main thread of the page's process spent from the
// input to the screen settled (the page's script, style, layout and paint, and the check of
// the wait made in every frame until then, which costs more the longer the wait): the browser's
// share of the wait, which a busy machine stretches less than it does the browser figure,
// beside the baselines of the same run: the same actions at 1,000 bills (the ratio the server
// and the main thread may grow by, goal 1.3x, as a geometric mean over the actions 1.3x and
// none above 1.5x), 50 plain rows written into a blank page of the same browser, and
// for first paint the floor of this browser: a trivial page from a node HTTP server on loopback,
// asked for and timed the same way.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, rssMB, run, startProgram, stopProgram, threadCpu } from '../common/brivel_process.mjs';
import { firstContentfulPaint } from '../common/first_paint.mjs';
import { Verdict, alternate, median } from '../common/verdict.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const program = option('--program');
const base = option('--base');
const runs = Number(option('--runs', '3'));
const timings = Math.max(1, Number(option('--timings', '5')));
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
const extraActions = Number(option('--actions', '2000'));
if (!fixture || !program) {
  console.error('usage: node bench/page/page_bench.mjs --fixture PATH/page_fixture --program PATH/brivel ' +
    '[--base OTHER/brivel] [--runs N] [--bills N,M] [--actions N] [--timings N]');
  process.exit(2);
}
// playwright-core as the browser tests install it (scripts/deps: brivel_install_e2e_tools).
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

// The programs measured: the one under test and, with --base, the code before a change.
const programs = [{ name: 'now', path: program }, ...(base ? [{ name: 'before', path: base }] : [])];
// A program on a copy of the seeded folder; resolves with it and its page's address.
const serve = (path, seeded) => startProgram(path, seeded, { prefix: 'brivel-page-run-' });
const stop = stopProgram;

// The CPU time in ms the main thread of the program (its process id) has spent so far.
let mainPid = 0;
const mainThreadCpu = () => threadCpu(mainPid);
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// The CPU time in ms the main thread of the page's own process has spent so far (the page's
// script, style, layout and paint run there), once findPageProcess has found that process.
let pagePid = 0;
const pageCpu = () => {
  try {
    return pagePid ? threadCpu(pagePid) : 0;
  } catch {
    return 0;  // the process has ended
  }
};
// The page's process among this browser's page processes, as the browser lists them (other
// browsers on a shared machine do not count, nor this browser's spare ones): the one whose main
// thread spends the time of a busy loop run in the page.
async function findPageProcess(browser, page) {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  const pids = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  const read = () => pids.map((pid) => {
    try {
      return threadCpu(pid);
    } catch {
      return 0;
    }
  });
  const before = read();
  await page.evaluate(() => {
    const end = performance.now() + 100;
    while (performance.now() < end) { /* busy */ }
  });
  const spent = read().map((cpu, i) => cpu - before[i]);
  const most = spent.indexOf(Math.max(...spent));
  pagePid = spent[most] >= 20 ? pids[most] : 0;
}

// The server's time of every action post answered since the last call, in ms.
function serverClock(page) {
  let spent = 0;
  let inApp = 0;
  page.on('response', (response) => {
    if (!response.url().endsWith('/action')) return;
    const timing = response.headers()['server-timing'] ?? '';
    const total = /total;dur=([0-9.]+)/.exec(timing);
    if (total) spent += Number(total[1]);
    const app = /app;dur=([0-9.]+)/.exec(timing);
    if (app) inApp += Number(app[1]);
  });
  // The share of the last reading the main thread spent on the posts themselves (the rest
  // waited for it, or was the request's own).
  const read = () => {
    const was = spent;
    read.app = inApp;
    spent = 0;
    inApp = 0;
    return was;
  };
  read.app = 0;
  return read;
}

// A toast goes 1.66 s after the action that showed it, a render of that action's: the flow
// waits for it on the screen that shows it (leaving that screen takes the toast off the page,
// not the render), so that it does not land in whichever action is timed then (the scroll, on
// an idle machine, after the add's toast, as work after its screen settled).
const toastGone = (page) => page.waitForFunction(
  () => ![...document.querySelectorAll('[data-id="toast"]')].some((e) => e.offsetParent !== null), null, { timeout: 120000 });

// Times `act` to `settled` as the browser feels it; `server` collects the server's share.
async function timed(page, act, settled, arg, figures, name, server) {
  await toastGone(page);
  await settle(page);
  server?.();
  const cpuBefore = mainPid ? mainThreadCpu() : 0;
  const pageCpuBefore = pageCpu();
  const began = performance.now();
  await act();
  await page.waitForFunction(settled, arg ?? null, { timeout: 120000 });
  await settle(page);
  const took = performance.now() - began;
  const pageSpent = pageCpu() - pageCpuBefore;
  if (figures && name) {
    // Each time of an action is kept; measure() takes their median.
    const keep = (key, value) => (figures[key] ??= []).push(value);
    keep(name, took);
    if (pagePid) keep(`${name}.page`, pageSpent);
    if (server) keep(`${name}.server`, server());
    if (mainPid) {
      const cpuSettled = mainThreadCpu();
      await new Promise((r) => setTimeout(r, 300));
      keep(`${name}.cpu`, cpuSettled - cpuBefore);
      keep(`${name}.after`, mainThreadCpu() - cpuSettled);
    }
  }
  return took;
}

// The bills list's rows cover the screen: rows drawn and no placeholder of a long list in view.
const screenFilled = () => document.querySelector('[data-id="billRow"]') !== null &&
  ![...document.querySelectorAll('.row-placeholder')].some((gap) => {
    const box = gap.getBoundingClientRect();
    return gap.offsetParent !== null && box.height > 0 && box.bottom > 0 && box.top < innerHeight;
  });

const visible = (selector) => [...document.querySelectorAll(selector)].some((e) => e.offsetParent !== null);

// The browser's own first contentful paint of the page on `page`, after `asked` (Date.now()
// before it was asked for), on the clock of this machine that both sides read.
async function firstPaintSince(page, asked) {
  await page.waitForLoadState('load');
  await settle(page);
  return (await firstContentfulPaint(page)) - asked;
}

async function measure(browser, app, withRss) {
  mainPid = 0;  // read once the page is there (the first load is timed by the browser alone)
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  const server = serverClock(page);
  const figures = {};
  // From the ask itself, as the floor is timed: the waits timed() makes first on the blank page
  // are not the user's.
  let asked = 0;
  let began = 0;
  figures.rowsShown = await timed(page, () => {
    asked = Date.now();
    began = performance.now();
    return page.goto(app.url, { waitUntil: 'commit' });
  }, () => document.querySelector('[data-id="billRow"]') !== null);
  await page.waitForFunction(screenFilled, null, { timeout: 120000 });
  await settle(page);
  figures.screenFilled = performance.now() - began;
  // The rows come with the page.
  figures.firstPaint = await firstPaintSince(page, asked);
  figures.elements = await page.evaluate(() => document.getElementsByTagName('*').length);
  figures.rss = rssMB(app.child.pid);
  mainPid = app.child.pid;
  await findPageProcess(browser, page);

  // Each action is timed from the input itself (a click at the control's place, a key press)
  // to settled: finding the control and waiting for it to be still is not the user's wait.
  const centre = async (locator) => {
    await locator.click({ trial: true });  // visible, still and on top, not clicked
    const box = await locator.boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2];
  };
  const search = page.locator('input[type="search"]').first();
  const firstName = () => page.evaluate(() => document.querySelector('[data-id="billRow"]')?.innerText ?? '');
  // The whole sequence, --timings times: it leaves the page as it found it (the bills list at
  // its top), a bill edited, one added and one deleted each time.
  for (let time = 0; time < timings; time += 1) {
    const [rowX, rowY] = await centre(page.locator('[data-id="billRow"]').first());
    await timed(page, () => page.mouse.click(rowX, rowY), visible, 'button.nav-back', figures, 'tapRow', server);
    // The tapped bill's cost changed in its detail page and updated: the click to the update's
    // notice shown.
    const costField = page.locator('input[data-id="billCost"]:visible, [data-id="billCost"]:visible input').first();
    await costField.fill(`${23.75 + time}`);
    const [updateX, updateY] = await centre(page.locator('[data-id="updateBill"]:visible').first());
    await timed(page, () => page.mouse.click(updateX, updateY), visible, '[data-id="toast"]', figures, 'editBill', server);
    await toastGone(page);
    await page.locator('button.nav-back:visible').last().click();
    await page.waitForFunction((s) => ![...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), 'button.nav-back');

    await search.focus();
    await settle(page);
    const before = await firstName();
    // A letter the first row's name lacks, so that the search takes that row away (a deleted
    // first row brings up another each time).
    const letter = [...'7395'].find((c) => !before.includes(c)) ?? 'q';
    await timed(page, () => page.keyboard.press(letter),
      (b) => (document.querySelector('[data-id="billRow"]')?.innerText ?? '') !== b, before, figures, 'searchLetter', server);
    await timed(page, () => page.keyboard.press('Backspace'),
      () => document.querySelector('.section-header') !== null, null, figures, 'clearSearch', server);

    const [addX, addY] = await centre(page.locator('[data-id="addBill"]').first());
    await timed(page, () => page.mouse.click(addX, addY), visible, 'input[data-id="billName"], [data-id="billName"] input',
      figures, 'openEditor', server);
    const name = page.locator('input[data-id="billName"], [data-id="billName"] input').first();
    await name.waitFor();
    await name.fill('New bill');
    await page.locator('input[data-id="billCost"], [data-id="billCost"] input').first().fill('12.5');
    const [saveX, saveY] = await centre(page.locator('[data-id="saveBill"]').first());
    server();
    await timed(page, () => page.mouse.click(saveX, saveY),
      () => document.querySelector('input[data-id="billName"]')?.value === '', null, figures, 'firstAdd', server);
    await toastGone(page);
    await page.locator('.sheet [data-id="close"]').last().click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);

    // The first row's bill deleted from its actions: the dialog's confirmation to its row gone.
    const firstRow = page.locator('[data-id="billRow"]').first();
    await firstRow.hover();
    const actionsButton = page.getByRole('button', { name: /^Actions for / }).first();
    const doomed = (await actionsButton.getAttribute('aria-label')) ?? '';
    await actionsButton.click();
    await page.locator('[data-id="deleteBill"]:visible').first().click();
    const [confirmX, confirmY] = await centre(page.locator('.dialog [data-id="confirmDelete"]'));
    await timed(page, () => page.mouse.click(confirmX, confirmY),
      (label) => ![...document.querySelectorAll('[aria-label]')].some((e) => e.getAttribute('aria-label') === label), doomed,
      figures, 'delete', server);

    await timed(page, () => page.evaluate(() => window.scrollBy(0, 3000)),
      () => {
        const middle = window.innerHeight / 2;
        return [...document.querySelectorAll('.row[role="listitem"]')].some((row) => {
          const box = row.getBoundingClientRect();
          return box.top <= middle && box.bottom >= middle;
        });
      }, null, figures, 'scroll', server);
    await page.evaluate(() => window.scrollTo(0, 0));

    // The forecast: its tab, January's month screen, one tick of that month's checklist.
    const [tabX, tabY] = await centre(page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }));
    await timed(page, () => page.mouse.click(tabX, tabY), visible, '[data-id="monthRow"]', figures, 'openForecast', server);
    const [monthX, monthY] = await centre(page.locator('[data-id="monthRow"]:visible').first());
    await timed(page, () => page.mouse.click(monthX, monthY), visible, '[data-id="monthSummary"]', figures, 'pushMonth', server);
    const [summaryX, summaryY] = await centre(page.locator('[data-id="monthSummary"]:visible'));
    await timed(page, () => page.mouse.click(summaryX, summaryY), visible, '[data-id="unpaidBill"]', figures, 'openChecklist',
      server);
    // The ticked bill leaves the unpaid rows (the paid ones sit at the list's end, beyond the
    // rows the page has built).
    const firstUnpaid = () => document.querySelector('[data-id="unpaidBill"]')?.innerText ?? '';
    const unpaidBefore = await page.evaluate(firstUnpaid);
    const [tickX, tickY] = await centre(page.locator('[data-id="unpaidBill"]:visible').first());
    await timed(page, () => page.mouse.click(tickX, tickY),
      (b) => (document.querySelector('[data-id="unpaidBill"]')?.innerText ?? '') !== b, unpaidBefore, figures,
      'tickChecklist', server);
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
    // Back from the month's page to the month cards.
    const [backX, backY] = await centre(page.locator('button.nav-back:visible').last());
    await timed(page, () => page.mouse.click(backX, backY),
      () => document.querySelector('[data-id="monthSummary"]') === null &&
        [...document.querySelectorAll('[data-id="monthRow"]')].some((e) => e.offsetParent !== null),
      null, figures, 'back', server);
    await page.locator('.tab-bar .tab-item').first().click();
    await page.locator('[data-id="billRow"]').first().waitFor();
  }

  if (withRss && extraActions > 0) {
    // Memory after many more actions of every kind, each to its answer, in rounds.
    // Its curve: the resident memory at the first round's end past each further 250 actions.
    // The peak: the kernel's high-water mark (which misses a rise given back before the
    // mark was next taken) or the most read after a round, whichever is more.
    const curve = [[0, rssMB(app.child.pid)]];
    let peak = curve[0][1];
    const rounds = await actionRounds(page, search, firstName, server, extraActions, (done) => {
      const now = rssMB(app.child.pid);
      peak = Math.max(peak, now);
      if (done >= curve.at(-1)[0] + 250) curve.push([done, now]);
    });
    figures.rssBusy = rssMB(app.child.pid);
    if (curve.at(-1)[0] < rounds.actions) curve.push([rounds.actions, figures.rssBusy]);
    figures.rssPeak = Math.max(peak, figures.rssBusy, rssMB(app.child.pid, 'VmHWM'));
    figures.rssCurve = curve.map(([done, mb]) => `${done}: ${mb.toFixed(1)}`).join(', ');
    // As the page sits open after them (the program hands back what an action freed within
    // that action's own time, when it was much). Read once it has had two seconds.
    await new Promise((r) => setTimeout(r, 2000));
    figures.rssAfter = rssMB(app.child.pid);
    figures.slowestPush = rounds.slowestPush;
    figures.slowestPushApp = rounds.slowestPushApp;
    figures.roundActions = rounds.actions;
  }
  await context.close();
  // An action's figure in this run is the median of its times.
  for (const [key, value] of Object.entries(figures)) {
    if (Array.isArray(value)) figures[key] = median(value);
  }
  return figures;
}

// Rounds of every kind of action, `count` actions in all (each click, key or scroll is one),
// each waited for to its answer on screen; `afterRound` is told how many were made after each
// round. Answers how many were made and the slowest server time of a month's push among them.
async function actionRounds(page, search, firstName, server, count, afterRound) {
  const seen = (selector) => page.locator(`${selector}:visible`).first().waitFor({ timeout: 120000 });
  const gone = (selector) => page.waitForFunction(
    (s) => ![...document.querySelectorAll(s)].some((e) => e.offsetParent !== null), selector, { timeout: 120000 });
  let actions = 0;
  let slowestPush = 0;
  let slowestPushApp = 0;
  for (let round = 0; actions < count; round += 1) {
    // A search letter typed and deleted.
    await search.focus();
    const shown = await firstName();
    await page.keyboard.press(String(round % 10));
    await page.waitForFunction((b) => (document.querySelector('[data-id="billRow"]')?.innerText ?? '') !== b, shown,
      { timeout: 120000 }).catch(() => {});
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelector('.section-header') !== null, null, { timeout: 120000 });
    // A row tapped, its cost changed and updated (to the update's notice), its detail page left.
    await page.locator('[data-id="billRow"]').nth(round % 8).click();
    await seen('button.nav-back');
    await page.locator('input[data-id="billCost"]:visible, [data-id="billCost"]:visible input').first()
      .fill(String(2 + (round % 40)) + '.25');
    await gone('[data-id="toast"]');
    await page.locator('[data-id="updateBill"]:visible').first().click();
    await seen('[data-id="toast"]');
    await page.locator('button.nav-back:visible').last().click();
    await gone('button.nav-back');
    // A bill added in the editor.
    await page.locator('[data-id="addBill"]').first().click();
    const name = page.locator('input[data-id="billName"], [data-id="billName"] input').first();
    await name.waitFor();
    await name.fill(`Round bill ${round}`);
    await page.locator('input[data-id="billCost"], [data-id="billCost"] input').first().fill(String(1 + (round % 50)));
    await page.locator('[data-id="saveBill"]').first().click();
    await page.waitForFunction(() => document.querySelector('input[data-id="billName"]')?.value === '', null,
      { timeout: 120000 });
    await page.locator('.sheet [data-id="close"]').last().click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0, null, { timeout: 120000 });
    // The first row's bill deleted from its actions, to its row gone.
    await page.locator('[data-id="billRow"]').first().hover();
    const actionsButton = page.getByRole('button', { name: /^Actions for / }).first();
    const doomed = (await actionsButton.getAttribute('aria-label')) ?? '';
    // Labels may repeat (bills of the same name): the row is gone when one fewer carries it.
    const named = (label) => [...document.querySelectorAll('[aria-label]')].filter((e) => e.getAttribute('aria-label') === label)
      .length;
    const before = await page.evaluate(named, doomed);
    await actionsButton.click();
    await page.locator('[data-id="deleteBill"]:visible').first().click();
    await page.locator('.dialog [data-id="confirmDelete"]').click();
    await page.waitForFunction(([label, was]) => [...document.querySelectorAll('[aria-label]')]
      .filter((e) => e.getAttribute('aria-label') === label).length < was, [doomed, before], { timeout: 120000 });
    // Scrolled down and back.
    await page.evaluate(() => window.scrollBy(0, 3000));
    await settle(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    await settle(page);
    // The forecast, a month pushed (each in turn), a bill of its checklist ticked, and back.
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await seen('[data-id="monthRow"]');
    await settle(page);
    server();
    await page.locator('[data-id="monthRow"]:visible').nth(round % 12).click();
    await seen('[data-id="monthSummary"]');
    const push = server();
    if (push > slowestPush) {
      slowestPush = push;
      slowestPushApp = server.app;
    }
    await page.locator('[data-id="monthSummary"]:visible').click();
    await seen('[data-id="unpaidBill"]');
    await page.locator('[data-id="unpaidBill"]:visible').first().click();
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0, null, { timeout: 120000 });
    await page.locator('button.nav-back:visible').last().click();
    await page.locator('.tab-bar .tab-item').first().click();
    await page.locator('[data-id="billRow"]').first().waitFor();
    actions += 23;
    afterRound(actions);
  }
  return { actions, slowestPush, slowestPushApp };
}

// The baseline: as many plain rows as the list shows, written into a blank page.
async function baseline(browser, rows) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.setContent('<!doctype html><body></body>');
  const time = await page.evaluate(async (count) => {
    const began = performance.now();
    let html = '';
    for (let i = 0; i < count; i += 1) html += `<div class="row"><span>Bill ${i}</span><span>$1.00</span></div>`;
    document.body.innerHTML = html;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - began;
  }, rows);
  await context.close();
  return time;
}

// The first-paint floor: a trivial page (a heading and a few rows, nothing else to load) from a
// node HTTP server on loopback, asked for and timed as the program's page is.
async function paintFloor(browser) {
  const body = '<!doctype html><html><head><meta charset="utf-8"><title>Floor</title></head><body><h1>Bills</h1>' +
    Array.from({ length: 50 }, (_, i) => `<div class="row"><span>Bill ${i}</span><span>$1.00</span></div>`).join('') +
    '</body></html>';
  const plain = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((r) => plain.listen(0, '127.0.0.1', r));
  try {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    const asked = Date.now();
    await page.goto(`http://127.0.0.1:${plain.address().port}/`, { waitUntil: 'commit' });
    const time = await firstPaintSince(page, asked);
    await context.close();
    return time;
  } finally {
    plain.closeAllConnections?.();
    await new Promise((r) => plain.close(r));
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const goals = { firstPaint: 300, rowsShown: 300, screenFilled: 300, tapRow: 100, editBill: 100, searchLetter: 100,
  clearSearch: 100, openEditor: 100, firstAdd: 100, delete: 100, scroll: 100, openForecast: 100, pushMonth: 100,
  openChecklist: 100, tickChecklist: 100, back: 100 };
const actions = ['tapRow', 'editBill', 'searchLetter', 'clearSearch', 'openEditor', 'firstAdd', 'delete', 'scroll',
  'openForecast', 'pushMonth', 'openChecklist', 'tickChecklist', 'back'];
const f1 = (v) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(1));
const verdict = new Verdict(`Goals at ${Math.max(...sizes)} bills`);
try {
  // The browser's own first page (its fonts, its first renderer) is no page's cost.
  await paintFloor(browser);
  // Every size is seeded first; then each run measures every size with every program in turn,
  // in an order that turns from run to run (verdict.mjs: alternate), so that a machine whose
  // load changes while the bench runs weighs on each alike (the ratios to the smallest size
  // and to the code before compare figures taken side by side).
  const seededBy = new Map();
  const cases = sizes.flatMap((bills) => programs.map(({ name, path }) => ({ bills, name, path })));
  let results;
  try {
    for (const bills of sizes) {
      const seeded = mkdtempSync(join(tmpdir(), 'brivel-page-seed-'));
      seededBy.set(bills, seeded);
      await run(fixture, ['--bills', String(bills), '--data-dir', seeded]);
    }
    results = await alternate(cases.map(({ bills, path }) => async (round) => {
      // The floor is taken beside each run, in the same browser and conditions.
      const floor = await paintFloor(browser);
      const app = await serve(path, seededBy.get(bills));
      try {
        return { floor, figures: await measure(browser, app, round === runs - 1) };
      } finally {
        await stop(app);
      }
    }), runs);
  } finally {
    for (const seeded of seededBy.values()) rmSync(seeded, { recursive: true, force: true });
  }
  // Each figure of a size and program: the median of its runs.
  const figuresOf = (bills, name) => {
    const k = cases.findIndex((c) => c.bills === bills && c.name === name);
    const all = results[k].map((r) => r.figures);
    const at = (key) => median(all.map((f) => f[key]).filter((v) => v !== undefined));
    const figures = Object.fromEntries([...new Set(all.flatMap((f) => Object.keys(f)))].map((key) => [key, at(key)]));
    figures.rssCurve = all.map((f) => f.rssCurve).find((c) => c !== undefined);
    figures.floor = median(results[k].map((r) => r.floor));
    return figures;
  };
  const largest = Math.max(...sizes);
  for (const { name } of programs) {
    const smallest = { bills: sizes[0], figures: figuresOf(sizes[0], name) };
    for (const bills of sizes) {
      const figures = figuresOf(bills, name);
      const before = base && name === 'now' ? figuresOf(bills, 'before') : undefined;
      const basePaint = await baseline(browser, 50);
      console.log(`\n${name === 'now' ? program : base}, ${bills} bills (median of ${runs} runs, each action timed ${timings} ` +
        `times a run; baseline: 50 plain rows written, ${basePaint.toFixed(1)} ms; server baseline: the same action at ` +
        `${smallest.bills} bills${before ? '; before: the same figure of the code before, same runs' : ''})`);
      console.log(`${'figure'.padEnd(15)} ${'browser ms'.padStart(10)} ${'goal'.padStart(5)} ${'x rows'.padStart(7)} ` +
        `${'server ms'.padStart(9)} ${'goal'.padStart(5)} ${`at ${smallest.bills}`.padStart(8)} ${'ratio'.padStart(6)} ${'goal'.padStart(5)}`);
      for (const key of Object.keys(goals)) {
        const value = figures[key];
        const line = `${key.padEnd(15)} ${f1(value).padStart(10)} ${String(goals[key]).padStart(5)} ${(value / basePaint).toFixed(1).padStart(6)}x`;
        if (!actions.includes(key)) {
          console.log(key === 'firstPaint'
            ? `${line}   floor (a trivial page from node): ${f1(figures.floor)} ms, ${(value / figures.floor).toFixed(2)}x (goal 1.5x)` : line);
          continue;
        }
        const spent = figures[`${key}.server`];
        const small = smallest.figures[`${key}.server`];
        const cpu = figures[`${key}.cpu`];
        const smallCpu = smallest.figures[`${key}.cpu`];
        console.log(`${line} ${f1(spent).padStart(9)} ${'5'.padStart(5)} ${f1(small).padStart(8)} ${(spent / small).toFixed(2).padStart(5)}x ${'1.3x'.padStart(5)}` +
          `   main thread CPU ${f1(cpu)} ms, at ${smallest.bills}: ${f1(smallCpu)} ms, ${(cpu / smallCpu).toFixed(2)}x;` +
          `${before ? ` before ${f1(before[`${key}.cpu`])} ms (${(cpu / before[`${key}.cpu`]).toFixed(2)}x);` : ''}` +
          ` after settled ${f1(figures[`${key}.after`])} ms;` +
          ` page main thread CPU ${f1(figures[`${key}.page`])} ms, at ${smallest.bills}: ${f1(smallest.figures[`${key}.page`])} ms`);
      }
      const cpuRatios = actions.map((key) => figures[`${key}.cpu`] / smallest.figures[`${key}.cpu`]);
      const geometric = Math.exp(cpuRatios.reduce((sum, r) => sum + Math.log(r), 0) / cpuRatios.length);
      console.log(`${'main thread CPU'.padEnd(15)} geometric mean of the actions' ratios to ${smallest.bills} bills ` +
        `${geometric.toFixed(2)}x (goal 1.3x), highest ${Math.max(...cpuRatios).toFixed(2)}x (goal 1.5x)`);
      console.log(`${'elements'.padEnd(15)} ${String(figures.elements).padStart(10)} ${'5000'.padStart(5)}`);
      console.log(`${'RSS MB'.padEnd(15)} ${f1(figures.rss).padStart(10)} ${'120'.padStart(5)}` +
        `${before ? `   before: ${f1(before.rss)} MB` : ''}`);
      if (figures.rssAfter !== undefined) {
        const small = smallest.figures;
        console.log(`${`RSS +${figures.roundActions}`.padEnd(15)} ${f1(figures.rssAfter).padStart(10)} ${'120'.padStart(5)}` +
          `   at ${smallest.bills}: ${f1(small.rssAfter)} MB, ${(figures.rssAfter / small.rssAfter).toFixed(2)}x` +
          `   (at the last action: ${f1(figures.rssBusy)} MB, at ${smallest.bills}: ${f1(small.rssBusy)} MB)`);
        console.log(`${'RSS peak'.padEnd(15)} ${f1(figures.rssPeak).padStart(10)} ${'120'.padStart(5)}` +
          `   at ${smallest.bills}: ${f1(small.rssPeak)} MB (the most the program held since it started)`);
        console.log(`${'RSS curve'.padEnd(15)} actions: MB  ${figures.rssCurve}`);
        console.log(`${'slowest push'.padEnd(15)} ${''.padStart(10)} ${''.padStart(5)} ${''.padStart(7)} ` +
          `${f1(figures.slowestPush).padStart(9)} ${''.padStart(5)} ${f1(small.slowestPush).padStart(8)} ` +
          `${(figures.slowestPush / small.slowestPush).toFixed(2).padStart(5)}x ${'2x'.padStart(5)}` +
          `   (on the main thread: ${f1(figures.slowestPushApp)}, at ${smallest.bills}: ${f1(small.slowestPushApp)})`);
      }
      if (name !== 'now' || bills !== largest) continue;
      for (const key of Object.keys(goals)) verdict.atMost(`${key}, in the browser`, figures[key], goals[key], 'ms');
      verdict.ratioAtMost('first paint, against a trivial page', figures.firstPaint, figures.floor, 1.5);
      if (bills !== smallest.bills) {
        verdict.atMost(`main thread CPU, geometric mean of the actions' ratios to ${smallest.bills} bills`, geometric, 1.3, 'x');
        verdict.atMost(`main thread CPU, highest of the actions' ratios to ${smallest.bills} bills`, Math.max(...cpuRatios), 1.5, 'x');
        verdict.ratioAtMost(`delete, main thread CPU against ${smallest.bills} bills`, figures['delete.cpu'],
          smallest.figures['delete.cpu'], 1.5);
        verdict.ratioAtMost(`scroll, server time against ${smallest.bills} bills`, figures['scroll.server'],
          smallest.figures['scroll.server'], 1.5);
      }
      verdict.atMost('elements', figures.elements, 5000);
      verdict.atMost('RSS', figures.rss, 120, 'MB');
      if (figures.rssAfter !== undefined) verdict.atMost(`RSS after ${figures.roundActions} more actions`, figures.rssAfter, 120, 'MB');
    }
  }
} finally {
  await browser.close();
}
verdict.finish();
