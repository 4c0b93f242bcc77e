// What every browser flow of the brivel program shares: the command line, headless Chromium
// (Debian's /usr/bin/chromium through playwright-core), starting and stopping the program, and
// the named checks with their summary and exit code.
//
// Exit codes of a flow: 0 when every check passed, 1 when one failed, 2 for a bad command line,
// 77 when playwright-core or chromium is not installed (CTest counts that as skipped).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// The value after `name` on the command line, if any.
export function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : undefined;
}

// Reads the options a flow needs (exits 2 with `usage` when one of `required` is missing),
// makes the output folder, and exits 77 when the browser is not installed.
export async function setUp({ required, usage, defaultOut }) {
  const options = {};
  for (const name of required) {
    options[name] = option(`--${name}`);
    if (!options[name]) {
      console.error(`usage: ${usage}`);
      process.exit(2);
    }
  }
  options.out = option('--out') ?? join(tmpdir(), defaultOut);
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    console.log('SKIP: playwright-core is not installed (scripts/test installs it)');
    process.exit(77);
  }
  if (!existsSync(CHROMIUM)) {
    console.log(`SKIP: ${CHROMIUM} is missing (scripts/test installs the chromium package)`);
    process.exit(77);
  }
  mkdirSync(options.out, { recursive: true });
  return { options, chromium };
}

// A fresh working folder and a phone-sized page in a browser profile kept inside it.
export async function openBrowser(chromium, prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const context = await chromium.launchPersistentContext(join(work, 'chromium-profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 390, height: 844 },
  });
  await context.addInitScript(countAnswers);
  const page = context.pages()[0] ?? (await context.newPage());
  // A wait is for what the page shows, never for a time: this only ends one that would wait for
  // ever, on a machine however busy.
  page.setDefaultTimeout(60000);
  return { work, context, page };
}

// Runs in every page before its own script: counts the actions the page posts and the whole
// renders it fetches (/action, /render) until their answer is read, which the page applies in
// the same task (so a check made in a frame never sees an answer read but not yet applied), in
// `window.brivelAnswers.waiting`. An action the program was too busy for (503) counts until the
// page posts it again or reads that answer as its last.
function countAnswers() {
  const counts = { waiting: 0 };
  let retried = null;
  Object.defineProperty(window, 'brivelAnswers', { value: counts });
  const fetch = window.fetch;
  window.fetch = function countedFetch(input, init) {
    const path = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    if (path !== '/action' && path !== '/render') return fetch.call(this, input, init);
    if (path === '/action' && retried) retried();
    let done = false;
    const answered = () => {
      if (retried === answered) retried = null;
      if (!done) counts.waiting -= 1;
      done = true;
    };
    counts.waiting += 1;
    return fetch.call(this, input, init).then((response) => {
      const json = response.json;
      let read = false;
      response.json = function countedJson() {
        read = true;
        const body = json.call(this);
        body.then(answered, answered);
        return body;
      };
      if (path === '/action' && response.status === 503) retried = answered;
      // An answer the page does not read (a failed render) is done once the page has seen it.
      else setTimeout(() => { if (!read) answered(); });
      return response;
    }, (error) => {
      answered();
      throw error;
    });
  };
}

// Starts a program (with `env` added to this process's environment) and resolves `url` with its
// printed address; rejects when it exits first or prints nothing within 60 s (a sanitizer build
// starting beside other flows on a busy machine may take a good part of that).
export function start(path, args, { env } = {}) {
  const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'pipe'], env: env ? { ...process.env, ...env } : process.env });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} printed no address in 60 s\n${stderr}`)), 60000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (/^http:\/\/127\.0\.0\.1:\d+\/\?secret=[0-9a-f]+$/.test(line.trim())) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${path} exited (${code ?? signal}) before serving\n${stderr}`));
    });
  });
  return { child, url, exited, stderr: () => stderr };
}

// Seeds a data folder in `work` with one picked profile of `bills` bills (the page benchmark's
// fixture, at `seed`) and starts `program` on it, as start() does.
export function startSeeded({ program, seed, work, bills, env }) {
  const dataDir = join(work, 'data');
  const seeded = spawnSync(seed, ['--bills', String(bills), '--data-dir', dataDir], { encoding: 'utf8' });
  if (seeded.status !== 0) throw new Error(`the fixture could not seed the data folder: ${seeded.stderr}`);
  return start(program, ['--data-dir', dataDir, '--port', '0'], { env });
}

// Ends a started program with SIGTERM and answers its exit code (null after a kill, which comes
// once it has had `patience` ms to end by itself).
export async function stop(run, { patience = 10000 } = {}) {
  if (run.child.exitCode !== null || run.child.signalCode !== null) return run.child.exitCode;
  run.child.kill('SIGTERM');
  const timer = setTimeout(() => run.child.kill('SIGKILL'), patience);
  const { code } = await run.exited;
  clearTimeout(timer);
  return code;
}

// The names an icon alone would give: each symbol of the icon table installed beside the
// program (web/icons), read out as a screen reader would ("arrow circlepath").
export function symbolNames(programPath) {
  return new Set(readdirSync(join(dirname(programPath), 'web', 'icons'))
    .filter((f) => f.endsWith('.svg')).map((f) => f.slice(0, -4).replace(/\./g, ' ')));
}

// The controls of the accessibility tree of the top-most layer (or the whole app) that have no
// name, or are named after a symbol of `symbols` rather than by what they do; each as
// "what: the control's line". A screen without two controls is reported too: the walk missed it.
export async function unnamedControls(page, symbols, what) {
  // Words that only a symbol's name has (symbols missing from the table are read out too).
  const symbolWords = /\b(fill|badge|crop|circlepath|slash|personalhotspot|xmark|chevron|ellipsis)\b|^Enter$/i;
  const layers = page.locator('.layer');
  const root = (await layers.count()) ? layers.last() : page.locator('#app');
  const bad = [];
  let controls = 0;
  for (const line of (await root.ariaSnapshot()).split('\n')) {
    const m = /^\s*- (button|textbox|combobox|checkbox|switch|menuitem|menuitemradio|menuitemcheckbox|link|radio|slider|tab|option)\b(?: "([^"]*)")?/.exec(line);
    if (!m) continue;
    controls += 1;
    const name = (m[2] ?? '').trim();
    if (!name || symbols.has(name.toLowerCase()) || symbolWords.test(name)) bad.push(`${what}: ${line.trim()}`);
  }
  if (controls < 2) bad.push(`${what}: no controls`);
  return bad;
}

// Throws unless the image of the visible button `id` is drawn at its row's trailing edge: the
// image's own box, not the full-width frame around it, ends within the row's inset and starts
// in the row's trailing half.
export async function expectImageAtTrailingEdge(page, id, what) {
  const at = await page.locator(`[data-id="${id}"]:visible`).first().evaluate((button) => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
    return { row: box(button.closest('.row')), image: box(button.querySelector('.icon')) };
  });
  const inset = at.row.right - at.image.right;
  expect(inset >= 0 && inset <= 20 && at.image.left > at.row.left + at.row.width / 2 && at.image.width < 40,
    `${what}: the image of "${id}" is not at the row's trailing edge: ${JSON.stringify(at)}`);
}

// The lookups the flows share on `page`: a visible control by its data-id; the visible text
// field of one (an input or text area that has the id, or the input inside the control that
// has it); the tab of the tab bar with `name`; the sheet on top; and a wait until no sheet is
// open.
export function pageLookups(page) {
  const byId = (id) => page.locator(`[data-id="${id}"]:visible`).first();
  const field = (id) => page.locator(
    `input[data-id="${id}"]:visible, textarea[data-id="${id}"]:visible, [data-id="${id}"]:visible input`).first();
  const noSheets = () => page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
  // Until a shown control with data-id `id` can be pressed.
  const waitEnabled = (id) => page.waitForFunction((i) => [...document.querySelectorAll(`[data-id="${i}"]`)]
    .some((b) => b.offsetParent !== null && !b.disabled), id);
  return {
    byId,
    field,
    tab: (name) => page.locator('.tab-bar .tab-item', { hasText: name }),
    topSheet: () => page.locator('.sheet').last(),
    noSheets,
    waitEnabled,
    // Opens the new-bill editor from the bills list, and waits until its name field has focus.
    openBillEditor: async () => {
      await byId('addBill').click();
      await page.waitForFunction(() => document.activeElement?.matches('.sheet [data-id="billName"]'));
    },
    // Closes the sheet on top by its Close button, and waits until none is open and the page has settled.
    closeSheet: async () => {
      await page.locator('.sheet').last().locator('[data-id="close"]:visible').first().click();
      await noSheets();
      await settle(page);
    },
    // Makes the first profile, named `name`, from the empty bills list's button.
    addFirstProfile: async (name) => {
      await page.locator('.unavailable button').first().click();
      await byId('addProfile').click();
      await field('profileName').fill(name);
      await waitEnabled('save');
      await byId('save').click();
      await noSheets();
    },
  };
}

// Goes `steps` entries through the browser's history (-1 as its Back button does, 1 as Forward),
// and answers once the page has handled it: its popstate has run, so what the page posts for it
// is counted by then, and settle() waits for the answer.
export async function historyStep(page, steps) {
  await page.evaluate((by) => new Promise((handled) => {
    window.addEventListener('popstate', () => handled(), { once: true });
    history.go(by);
  }), steps);
}

// Starts `count` busy loops, one process each, the machine as loaded as another build makes
// it; answers the function that stops them.
export function startBusyLoops(count) {
  const loops = Array.from({ length: count }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => { for (const loop of loops) loop.kill('SIGKILL'); };
}

// Holds back every answer `page` gets by `set(ms)` milliseconds from then on (the browser's own
// network emulation), as a busy machine answers late; set(0) answers at once again.
export async function answersLate(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  return {
    set: (ms) => cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: ms, downloadThroughput: -1, uploadThroughput: -1 }),
  };
}

// The row with data-id `id` (a bill row) at the top of the window, under the title bar: its name,
// where it stands and how tall it is, with the window's offset, once the page has drawn one
// there with its text (rows scrolled into view are built as they come, and painted a frame
// or more later).
export async function rowAtTop(page, id = 'billRow') {
  return (await page.waitForFunction((rowId) => {
    const bars = [...document.querySelectorAll('.nav-bar')].filter((b) => b.getBoundingClientRect().height > 0);
    if (bars.length === 0) return null;
    const line = bars[bars.length - 1].getBoundingClientRect().bottom;
    const row = [...document.querySelectorAll(`[data-id="${rowId}"]`)].find((el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.bottom > line + 1;
    });
    const name = row ? row.innerText.trim().split('\n')[0] : '';
    if (!name) return null;
    const r = row.getBoundingClientRect();
    return { name, top: r.top, height: r.height, offset: window.scrollY };
  }, id, { polling: 'raf' })).jsonValue();
}

// Waits until what the user sees has settled: every action the page posted (and every whole
// render it fetched) is answered and applied, nothing slides in, and over several frames in a
// row the scroller on top (the top-most sheet, else the window) keeps its length and offset, and
// its lists their rows. It is the barrier after which whatever an action makes happen has
// happened and been drawn: a check that something does not happen (no toast, the focus stays)
// is made after it. With `toEnd` the scroller is kept at its end meanwhile, as a user's thumb
// would keep it: rows below are counted at an estimated height until they are drawn, so the end
// moves as they come into view.
export async function settle(page, { toEnd = false } = {}) {
  await page.evaluate(() => { window.settling = { state: '', frames: 0 }; });
  await page.waitForFunction((end) => {
    const sheets = document.querySelectorAll('.sheet');
    const scroller = sheets.length ? sheets[sheets.length - 1] : document.scrollingElement;
    if (end && scroller.scrollTop < scroller.scrollHeight - scroller.clientHeight - 1) scroller.scrollTop = scroller.scrollHeight;
    const state = `${scroller.scrollHeight}/${scroller.scrollTop}/${document.querySelectorAll('.row, .row-placeholder').length}`;
    const seen = window.settling;
    // A sheet or a toast sliding in is still moving (a transition, as of a row under the
    // pointer, is waited for where it matters). An animation driven by scrolling rather than
    // by time (a title folding into the bar) stands still with the page and "runs" forever.
    const moving = document.getAnimations()
      .some((a) => a instanceof CSSAnimation && a.playState === 'running' && a.timeline === document.timeline &&
        a.effect?.getTiming().iterations !== Infinity);
    const still = seen.state === state && !moving && window.brivelAnswers.waiting === 0;
    seen.frames = still ? seen.frames + 1 : 0;
    seen.state = state;
    return seen.frames >= 5;
  }, toEnd, { polling: 'raf' }).catch(async (error) => {
    const last = await page.evaluate(() => JSON.stringify({ ...window.settling, waiting: window.brivelAnswers.waiting,
      moving: document.getAnimations().filter((a) => a.playState === 'running')
        .map((a) => `${a.animationName ?? a.transitionProperty} on ${a.effect?.target?.className}`) }))
      .catch(() => '');
    throw new Error(`the page did not settle (length/offset/rows, unanswered actions ${last}): ${error.message}`);
  });
}

const results = [];

// Runs one named check and records whether it passed.
export async function check(name, body) {
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}\n  ${String(error.stack ?? error).replace(/\n/g, '\n  ')}`);
  }
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Records a failure outside any check (the flow could not be set up).
export function failSetup(error) {
  results.push({ name: 'setup', ok: false });
  console.log(`not ok - setup\n  ${String(error.stack ?? error)}`);
}

// Closes the browser, stops every program still running and removes the working folder, then
// prints the summary and exits with the flow's code.
export async function finish({ context, work, runs, outDir }) {
  await context.close().catch(() => {});
  for (const run of runs) await stop(run).catch(() => {});
  rmSync(work, { recursive: true, force: true });
  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`screenshots: ${outDir}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
