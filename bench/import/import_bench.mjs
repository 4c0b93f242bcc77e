// The import of the earlier generation's backup through the real program, as a user with a long
// history meets it, at 1,000, 10,000 and 50,000 bills, with the lists stored in either form the
// earlier generation left them in (binary property lists, XML ones), beside the floor.
// legacy_fixture (bench/import) seeds a data folder with the backup: the app-group suite as that
// generation leaves it (an XML property list holding the archived bill and ring lists). The
// shipped `brivel` is started on a copy of it and its page opened in headless Chromium at a
// phone's size (430×932). Run by hand, not in CI:
//
//   node bench/import/import_bench.mjs --fixture build/release/bench/import/legacy_fixture \
//       --program build/release/Brivel/shell/brivel [--base-program OTHER/brivel] \
//       [--floor-fixture OTHER/legacy_fixture] [--bills 1000,10000,50000] [--forms binary,xml] \
//       [--runs 3] [--starts 3] [--wait 180]
//
// For each form and size it prints, with the program's main-thread CPU and the longest time
// the main thread was held at once beside each (running or waiting for a processor without
// once waiting for work, as legacy_fixture --watch tells it: work done in slices back to back
// counts whole, though a post may go first between two slices):
//   list      from the tap on "Profiles" to the list shown with "Backup available"
//   form      from the tap on "Backup available" to the import form shown with its bill count
//   import    from the tap on Import (enabled once the form has read the backup) to Close
//             enabled, the two paced steps (2 × 0.66 s) aside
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
// A screen not shown within --wait seconds fails its run, which then gives no figure.
// Each figure is the median of --runs runs, the floor's runs, the program's and (with
// --base-program, another build such as the code before a change) the other program's taken in
// turn on the same folder; the other program's figures are printed beside. --floor-fixture
// times the floor with another build of the fixture (the one of the code before, so that a
// change to the reader does not move the floor).
// Then, for each form, a start with the largest backup lying in the folder beside a start
// without it (the folder emptied of the suite), as the median of --starts: the first page
// answered and the main-thread CPU by then, and whether the backup's bytes are as they were
// after the stop.
// Goals, for the program (not the other one), in either form: at 10,000 bills form 0.8 s CPU,
// import 2.5 s; at 50,000 the backup offered (list and form) without holding the main thread
// more than 100 ms at a time, whole ≤ 3× the floor, peak under 200 MB; a start with the backup
// at most 1.3× one without. It exits with 1 when one is missed.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { spawn } from 'node:child_process';
import { option, run, startProgram, stopProgram } from '../common/brivel_process.mjs';
import { Verdict, alternate, median } from '../common/verdict.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const floorFixture = option('--floor-fixture', fixture);
const program = option('--program');
const baseProgram = option('--base-program');
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
const forms = option('--forms', 'binary,xml').split(',');
const runs = Number(option('--runs', '3'));
const starts = Number(option('--starts', '3'));
// How long a screen is waited for before the run is given up.
const waitSeconds = Number(option('--wait', '180'));
if (!fixture || !program || forms.some((form) => form !== 'binary' && form !== 'xml')) {
  console.error('usage: node bench/import/import_bench.mjs --fixture PATH/legacy_fixture --program PATH/brivel ' +
    '[--base-program PATH/brivel] [--floor-fixture PATH/legacy_fixture] [--bills N,M] [--forms binary,xml] ' +
    '[--runs N] [--starts N]');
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
const stepsSeconds = 2 * 0.66;

function fetchStatus(url) {
  return new Promise((resolve, reject) => {
    get(url, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    }).on('error', reject);
  });
}

// legacy_fixture --watch on `pid`: mark() resolves with the longest hold of its main thread, in
// seconds, since the last mark.
function watchMainThread(pid) {
  const child = spawn(fixture, ['--watch', String(pid)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(Number(line) / 1000));
  return {
    mark: () => new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write('mark\n');
    }),
    stop: () => {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      return ended;
    },
  };
}

async function importThroughThePage(browser, path, seeded, bills) {
  const app = await startProgram(path, seeded, { prefix: 'brivel-import-run-', stderr: 'ignore' });
  const pid = app.child.pid;
  const watcher = watchMainThread(pid);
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
  // the program's main-thread CPU meanwhile, and the longest hold of its main thread from just
  // before the tap to that frame.
  async function figure(tap, selector, also) {
    const cpu = mainThreadCpu(pid);
    await page.evaluate(() => { window.brivelTapAt = null; });
    await watcher.mark();
    await tap();
    const tapAt = await page.evaluate(() => window.brivelTapAt);
    if (tapAt === null) throw new Error('the tap did not reach the page');
    const shownAt = await shownAtRest(selector, also);
    return { seconds: (shownAt - tapAt) / 1000, cpu: mainThreadCpu(pid) - cpu, hold: await watcher.mark() };
  }
  try {
    page.setDefaultTimeout(waitSeconds * 1000);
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
    const whole = list.seconds + form.seconds + imported.seconds + closed.seconds;
    return { list, form, imported, closed, whole, peak: peakMegabytes(pid), refused };
  } catch (error) {
    // A run that never got there counts as no figure (a goal it stands for is missed).
    const none = { seconds: NaN, cpu: NaN, hold: NaN };
    console.log(`${path}: a run failed: ${error.message.split('\n')[0]}`);
    return { list: none, form: none, imported: none, closed: none, whole: NaN, peak: NaN, refused: [], failed: true };
  } finally {
    await context.close();
    await watcher.stop();
    await stopProgram(app);
  }
}

// One start of `path` on `seeded`: its first page answered, and the main thread's CPU by then.
async function oneStart(path, seeded) {
  const app = await startProgram(path, seeded, { prefix: 'brivel-import-start-', stderr: 'ignore' });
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
const f2 = (v) => (Number.isNaN(v) ? 'none' : v.toFixed(2));
const ms = (v) => (Number.isNaN(v) ? 'none' : `${(v * 1000).toFixed(0)}`);
const verdict = new Verdict('Goals (the program)');
const folders = [];
const programs = baseProgram ? [['ours', program], ['base', baseProgram]] : [['ours', program]];
try {
  for (const form of forms) {
    let largest = null;
    for (const bills of sizes) {
      const seeded = mkdtempSync(join(tmpdir(), 'brivel-import-seed-'));
      folders.push(seeded);
      await run(fixture, ['--bills', String(bills), '--data-dir', seeded, '--form', form]);
      largest = seeded;
      const floorRun = async () => Number(execFileSync(floorFixture, ['--floor', '--data-dir', seeded]).toString().trim());
      const results = await alternate([floorRun, ...programs.map(([, path]) => () => importThroughThePage(browser, path, seeded, bills))],
        runs);
      const floor = median(results[0]);
      const of = (k) => results[k + 1];
      const pick = (k, get) => median(of(k).map(get));
      console.log(`\n${bills} bills, lists as ${form} property lists (medians of ${runs} runs taken in turn)`);
      console.log(programs.map(([name]) => `${name.padStart(8)} s ${'CPU s'.padStart(7)} ${'hold ms'.padStart(8)}`)
        .reduce((line, part) => `${line}  ${part}`, 'figure  '));
      for (const key of ['list', 'form', 'imported', 'closed']) {
        const cells = programs.map((_, k) => `${f2(pick(k, (r) => r[key].seconds)).padStart(10)} ` +
          `${f2(pick(k, (r) => r[key].cpu)).padStart(7)} ${ms(pick(k, (r) => r[key].hold)).padStart(8)}`);
        console.log(`${key.replace('imported', 'import').replace('closed', 'close').padEnd(8)}  ${cells.join('  ')}`);
      }
      for (const [k, [name]] of programs.entries()) {
        const whole = pick(k, (r) => r.whole);
        const failed = of(k).filter((r) => r.failed).length;
        if (failed) console.log(`${name}: ${failed} of ${runs} runs failed`);
        const refused = of(k).flatMap((r) => r.refused);
        console.log(`${name}: whole ${f2(whole)} s, floor ${f2(floor)} s, ratio ${(whole / floor).toFixed(2)}x; ` +
          `peak ${pick(k, (r) => r.peak).toFixed(0)} MB; answers ${refused.length === 0 ? 'no 5xx or 409' : refused.join(', ')}`);
      }
      const label = `${bills} bills, ${form}`;
      if (bills === 10000) {
        verdict.atMost(`${label}: form, main-thread CPU`, pick(0, (r) => r.form.cpu), 0.8, 's');
        verdict.atMost(`${label}: import`, pick(0, (r) => r.imported.seconds), 2.5, 's');
      }
      if (bills === 50000) {
        verdict.atMost(`${label}: longest hold while offered (list, form)`,
          pick(0, (r) => Math.max(r.list.hold, r.form.hold)) * 1000, 100, 'ms');
        verdict.ratioAtMost(`${label}: whole against the floor`, pick(0, (r) => r.whole), floor, 3, 's');
        verdict.atMost(`${label}: peak memory`, pick(0, (r) => r.peak), 200, 'MB');
      }
      verdict.atMost(`${label}: answers 5xx or 409`, of(0).flatMap((r) => r.refused).length, 0);
      verdict.atMost(`${label}: runs that failed`, of(0).filter((r) => r.failed).length, 0);
    }
    if (largest) {
      const without = mkdtempSync(join(tmpdir(), 'brivel-import-seed-'));
      folders.push(without);
      await oneStart(program, without);  // untimed: the program and its libraries in the page cache
      const [plain, withBackup] = await alternate([() => oneStart(program, without), () => oneStart(program, largest)], starts);
      const pickStart = (list, key) => median(list.map((r) => r[key]));
      console.log(`\nA start with the ${sizes[sizes.length - 1]}-bill backup (${form}) in the folder beside one without ` +
        `(median of ${starts})`);
      for (const key of ['seconds', 'cpu', 'peak']) {
        const a = pickStart(withBackup, key), b = pickStart(plain, key);
        console.log(`${key.padEnd(8)} ${f2(a).padStart(8)} ${f2(b).padStart(9)} ${(a / b).toFixed(2).padStart(6)}x`);
      }
      const unchanged = withBackup.every((r) => r.unchanged);
      console.log(`backup   ${unchanged ? 'bytes as they were after every start' : 'REWRITTEN'}`);
      verdict.ratioAtMost(`a start beside the ${form} backup, CPU to the first page`, pickStart(withBackup, 'cpu'),
        pickStart(plain, 'cpu'), 1.3, 's');
      verdict.atMost(`a start beside the ${form} backup: backups rewritten`, unchanged ? 0 : 1, 0);
    }
  }
} finally {
  await browser.close();
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
}
verdict.finish();
