// The import of the earlier generation's backup through the real program, as a user with a long
// history meets it, at 1,000, 10,000 and 50,000 bills, beside its floor measured in the same run.
// legacy_fixture (bench/import) seeds a data folder with the backup: the app-group suite as that
// generation leaves it (an XML property list holding the archived bill and ring lists). The
// shipped `brivel` is started on a copy of it and its page opened in headless Chromium at a
// phone's size (430×932). Run by hand, not in CI:
//
//   node bench/import/import_bench.mjs --fixture build/release/bench/import/legacy_fixture \
//       --program build/release/Brivel/shell/brivel [--bills 1000,10000,50000] [--starts 3]
//
// For each size it prints, with the program's main-thread CPU beside each:
//   list      from the tap on "Profiles" to the list shown with "Backup available" (the list
//             reads the backup as it opens)
//   form      from the tap on "Backup available" to the import form shown with its bill count
//   import    from the tap on Import to Close enabled, the two paced steps (2 × 0.66 s) aside
//   close     from the tap on Close (backup deleted) to the profiles list again
//             (each is taken in the page's clock, from the tap as the page receives it to the
//             first frame that shows that screen at rest: a sheet or screen sliding in is
//             part of the figure; the driver's checks before its click, its polling, and a
//             toast sliding in over a screen already there are not)
//   whole     the four together, beside the floor: legacy_fixture --floor on the same folder
//             (reading the suite and the bill list and inserting one row a bill in one
//             SQLite transaction), with the ratio
//   peak      the program's peak resident memory (VmHWM) over the whole run
//   answers   the page's requests answered 5xx or 409 on the way (none is the goal)
// Then a start with the largest backup lying in the folder beside a start without it (the
// folder emptied of the suite), as the median of --starts: the first page answered and the
// main-thread CPU by then, and whether the backup's bytes are as they were after the stop.
// Goals: at 10,000 bills form 0.8 s CPU, import 2.5 s; at 50,000 whole ≤ 3× the floor, peak
// under 200 MB; a start with the backup at most 1.3× one without.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, run, startProgram, stopProgram } from '../common/brivel_process.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const program = option('--program');
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
const starts = Number(option('--starts', '3'));
if (!fixture || !program) {
  console.error('usage: node bench/import/import_bench.mjs --fixture PATH/legacy_fixture --program PATH/brivel ' +
    '[--bills N,M] [--starts N]');
  process.exit(2);
}
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');
const { execFileSync } = await import('node:child_process');

const suitePath = (dir) => join(dir, 'Preferences', 'group.ruv.vantoru.Duvenmark.plist');
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
// The CPU seconds the program's main thread has used.
function mainThreadCpu(pid) {
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}
const peakMegabytes = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const stepsSeconds = 2 * 0.66;

function fetchStatus(url) {
  return new Promise((resolve, reject) => {
    get(url, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

async function importThroughThePage(browser, seeded, bills) {
  const app = await startProgram(program, seeded, { prefix: 'brivel-import-run-', stderr: 'ignore' });
  const pid = app.child.pid;
  const context = await browser.newContext({ viewport: { width: 430, height: 932 } });
  const page = await context.newPage();
  const refused = [];
  page.on('response', (response) => {
    if (response.status() >= 500 || response.status() === 409) refused.push(`${response.status()} ${response.url()}`);
  });
  const byId = (id) => page.locator(`[data-id="${id}"]`).first();
  // The figures are taken in the page's own clock: each begins at the tap as the page receives
  // it and ends at the first frame that shows what the user waits for. The driver's own ways
  // (its checks before a click, its polling of a locator every 100 to 500 ms) are nobody's wait.
  await page.addInitScript(() => {
    window.brivelTapAt = null;
    document.addEventListener('pointerdown', () => { window.brivelTapAt = performance.now(); }, true);
  });
  // Whether the element `selector` names is shown and the screen holding it has come to rest:
  // no sheet sliding in or screen fading in around it (a running, finite keyframe animation on
  // it or on what holds it). A toast floating over the screen, or a row's own hover effect,
  // does not hold a user's tap back. An animation driven by scrolling (a title folding into the
  // bar) "runs" forever and is left out.
  // `also`: another element that must be there too, or a section header that must hold a text.
  const shownAtRest = (selector, also = {}) => page.waitForFunction(([selector, also]) => {
    const el = document.querySelector(selector);
    if (!el || !el.checkVisibility()) return false;
    if (also.present && !document.querySelector(also.present)) return false;
    if (also.header && ![...document.querySelectorAll('.section-header')]
      .some((header) => header.textContent.includes(also.header))) return false;
    const moving = document.getAnimations().some((a) => a instanceof CSSAnimation && a.playState === 'running' &&
      a.timeline === document.timeline && a.effect?.getTiming().iterations !== Infinity &&
      a.effect?.target instanceof Element && a.effect.target.contains(el));
    return moving ? false : performance.now();
  }, [selector, also], { polling: 'raf' }).then((handle) => handle.jsonValue());
  // One figure: `tap` taps, then the page is waited for; seconds from the tap to that frame,
  // and the program's main-thread CPU meanwhile.
  async function figure(tap, selector, also) {
    const cpu = mainThreadCpu(pid);
    await page.evaluate(() => { window.brivelTapAt = null; });
    await tap();
    const tapAt = await page.evaluate(() => window.brivelTapAt);
    if (tapAt === null) throw new Error('the tap did not reach the page');
    const shownAt = await shownAtRest(selector, also);
    return { seconds: (shownAt - tapAt) / 1000, cpu: mainThreadCpu(pid) - cpu };
  }
  try {
    page.setDefaultTimeout(600000);
    await page.goto(app.url);
    await page.locator('.tab-bar').waitFor({ state: 'visible' });
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await shownAtRest('[data-id="profiles"]');
    const list = await figure(() => byId('profiles').click(), '[data-id="backup"]');

    const form = await figure(() => byId('backup').click(), '[data-id="importAction"]', { header: String(bills) });

    await page.locator('[data-id="profileName"] input, input[data-id="profileName"]').first().fill('Old Budget');
    await page.waitForFunction(() => !document.querySelector('[data-id="importAction"]')?.disabled, null, { polling: 'raf' });
    const imported = await figure(() => byId('importAction').click(), '[data-id="importAction"]:not([disabled])',
      { present: '[data-id="deleteBackup"]' });
    imported.seconds -= stepsSeconds;

    const closed = await figure(() => byId('importAction').click(), '[data-id="addProfile"]');
    return { list, form, imported, closed, peak: peakMegabytes(pid), refused };
  } finally {
    await context.close();
    await stopProgram(app);
  }
}

// One start on `seeded`: its first page answered, and the main thread's CPU by then.
async function oneStart(seeded) {
  const app = await startProgram(program, seeded, { prefix: 'brivel-import-start-', stderr: 'ignore' });
  try {
    const status = await fetchStatus(app.url);
    if (status !== 200) throw new Error(`the page was answered with ${status}`);
    const seconds = (performance.now() - app.began) / 1000;
    const cpu = mainThreadCpu(app.child.pid);
    const peak = peakMegabytes(app.child.pid);
    const suite = suitePath(app.dir);
    let before = null;
    try { before = readFileSync(suite); } catch { /* no backup in this folder */ }
    const child = app.child;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
    const unchanged = before === null || readFileSync(suite).equals(before);
    return { seconds, cpu, peak, unchanged };
  } finally {
    rmSync(app.dir, { recursive: true, force: true });
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const f2 = (v) => v.toFixed(2);
const folders = [];
try {
  let largest = null;
  for (const bills of sizes) {
    const seeded = mkdtempSync(join(tmpdir(), 'brivel-import-seed-'));
    folders.push(seeded);
    await run(fixture, ['--bills', String(bills), '--data-dir', seeded]);
    largest = seeded;
    const floor = Number(execFileSync(fixture, ['--floor', '--data-dir', seeded]).toString().trim());
    const r = await importThroughThePage(browser, seeded, bills);
    const whole = r.list.seconds + r.form.seconds + r.imported.seconds + r.closed.seconds;
    console.log(`\n${bills} bills`);
    console.log(`${'figure'.padEnd(8)} ${'s'.padStart(8)} ${'main CPU s'.padStart(11)}`);
    for (const [name, figure] of [['list', r.list], ['form', r.form], ['import', r.imported], ['close', r.closed]]) {
      console.log(`${name.padEnd(8)} ${f2(figure.seconds).padStart(8)} ${f2(figure.cpu).padStart(11)}`);
    }
    console.log(`${'whole'.padEnd(8)} ${f2(whole).padStart(8)}   floor ${f2(floor)} s, ratio ${(whole / floor).toFixed(2)}x`);
    console.log(`peak     ${r.peak.toFixed(0)} MB`);
    console.log(`answers  ${r.refused.length === 0 ? 'no 5xx or 409' : r.refused.join(', ')}`);
  }
  if (largest) {
    const without = mkdtempSync(join(tmpdir(), 'brivel-import-seed-'));
    folders.push(without);
    const withBackup = [];
    const plain = [];
    await oneStart(without);  // untimed: the program and its libraries in the page cache
    for (let i = 0; i < starts; i += 1) {
      plain.push(await oneStart(without));
      withBackup.push(await oneStart(largest));
    }
    const pick = (runs, key) => median(runs.map((r) => r[key]));
    console.log(`\nA start with the ${sizes[sizes.length - 1]}-bill backup in the folder beside one without (median of ${starts})`);
    for (const key of ['seconds', 'cpu', 'peak']) {
      const a = pick(withBackup, key), b = pick(plain, key);
      console.log(`${key.padEnd(8)} ${f2(a).padStart(8)} ${f2(b).padStart(9)} ${(a / b).toFixed(2).padStart(6)}x`);
    }
    console.log(`backup   ${withBackup.every((r) => r.unchanged) ? 'bytes as they were after every start' : 'REWRITTEN'}`);
  }
} finally {
  await browser.close();
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
}
