// A start of the real program as a user waits for it, at 1,000, 10,000 and 50,000 bills, beside
// a start without bills and beside the sqlite3 shell's read of the same store: page_fixture
// (bench/page) seeds a data folder of one picked profile of N bills (the benchmarks' mixed store,
// bench/common/bill_store.h), and the shipped `brivel` is started on a copy of it for each run.
// With --base, the same starts are made with another build of the program (the code before a
// change, built the same way) and its figures are printed beside. Run by hand, not in CI:
//
//   node bench/start/start_bench.mjs --fixture build/release/bench/page/page_fixture \
//       --program build/release/Brivel/shell/brivel [--base OTHER/brivel] [--runs 5] \
//       [--bills 1000,10000,50000]
//
// Each figure is the median of --runs runs; the runs of every program, of the start without
// bills and of the sqlite3 read are taken in turn, in an order that turns from round to round
// (verdict.mjs: alternate), so that a machine whose load changes weighs on each alike. From the
// program's exec:
//   address      its page's address printed (the store is open by then)
//   first page   the page asked for at that address (as soon as it is printed) and answered whole
//   rows sent    the first render with the bills' rows in it that the server sends: in that
//                answer, or pushed on the page's event stream (opened as the page opens it) once
//                the remembered profile is picked again
//   bills drawn  the page opened in a new tab of a running headless Chromium at that address,
//                until a bill's row is drawn
//   CPU to rows  the CPU the program's main thread spent until the rows were sent (the kernel's
//                count of the thread's time on a CPU, so that a busy machine does not hide a
//                change)
//   CPU to rest  the same until the main thread is at rest (less than 2 ms of CPU in half a
//                second), the start's work after the rows included
//   tap at paint the first bill's row clicked as soon as it is drawn (the page takes the click
//                even before its scripts have come): the main thread's CPU from
//                the click to the tap's answer (what the tap waits for on the main thread, work
//                queued ahead of it included), and the time to its detail page shown
//   tap at rest  the same tap on the same page once the program is at rest
// Goals at 50,000 bills: rows sent 300 ms, bills drawn 500 ms, the CPU to rows and to rest
// within 2.5x the sqlite3 read (user and system time of `sqlite3` reading every row of every
// table of the store to /dev/null), a tap at the first paint within 1.5x the CPU of the same
// tap at rest. The process exits with 1 when a goal is missed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { get } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { atRest, option, run, startProgram, stopProgram, threadCpu } from '../common/brivel_process.mjs';
import { Verdict, alternate, median } from '../common/verdict.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const program = option('--program');
const base = option('--base');
const runs = Number(option('--runs', '5'));
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
if (!fixture || !program) {
  console.error('usage: node bench/start/start_bench.mjs --fixture PATH/page_fixture --program PATH/brivel ' +
    '[--base OTHER/brivel] [--runs N] [--bills N,M]');
  process.exit(2);
}
// playwright-core as the browser tests install it (scripts/deps: brivel_install_e2e_tools).
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const programs = [{ name: 'now', path: program }, ...(base ? [{ name: 'before', path: base }] : [])];
const start = (path, seeded) => startProgram(path, seeded, { prefix: 'brivel-start-run-', stderr: 'ignore' });
const stop = stopProgram;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// GETs `url`; resolves with the status and the whole body, or, with `until`, as soon as the body
// read so far satisfies it (for an event stream, which does not end).
function fetchText(url, until) {
  return new Promise((resolve, reject) => {
    const request = get(url, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        body += chunk;
        if (until && until(body)) {
          resolve({ status: response.statusCode, body });
          request.destroy();
        }
      });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', (error) => (until ? null : reject(error)));
  });
}

const hasRows = (text) => text.includes('billRow');

// The CPU time in ms (user and system) the sqlite3 shell spends reading every row of every
// table of the store in `seeded`.
function sqliteRead(seeded) {
  const store = join(seeded, 'Brivel.store');
  const tables = execFileSync('sqlite3', [store, "SELECT name FROM sqlite_master WHERE type = 'table'"], { encoding: 'utf8' })
    .split('\n').filter(Boolean);
  const sql = tables.map((t) => `SELECT * FROM "${t}";`).join(' ');
  const timed = execFileSync('bash', ['-c', 'TIMEFORMAT="%3U %3S"; { time sqlite3 "$0" "$1" > /dev/null; } 2>&1', store, sql],
    { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
  return (timed[0] + timed[1]) * 1000;
}
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// One start whose page is asked for by a plain HTTP client, which then opens the page's event
// stream as the page does, until a render with rows comes; then until the program is at rest.
async function firstPage(path, seeded, withRows) {
  const app = await start(path, seeded);
  try {
    const page = await fetchText(app.url);
    const answered = performance.now() - app.began;
    if (page.status !== 200) throw new Error(`the page was answered with ${page.status}`);
    let rowsSent = answered;
    let rowsCpu = threadCpu(app.child.pid);
    if (withRows && !hasRows(page.body)) {
      const meta = (name) => new RegExp(`<meta name="${name}" content="([^"]*)"`).exec(page.body)?.[1] ?? '';
      const stream = new URL('/events', app.url);
      stream.searchParams.set('token', meta('brivel-token'));
      stream.searchParams.set('page', 'startbench');
      stream.searchParams.set('version', meta('brivel-version'));
      const pushed = await Promise.race([
        fetchText(stream.href, (text) => text.split('\n\n').some((event) => event.startsWith('event: render') && hasRows(event))),
        sleep(60000),
      ]);
      if (!pushed) throw new Error('no render with bill rows came');
      rowsSent = performance.now() - app.began;
      rowsCpu = threadCpu(app.child.pid);
    }
    const restCpu = await atRest(app.child.pid);
    return { address: app.address, firstPage: answered, rowsSent, rowsCpu, restCpu };
  } finally {
    await stop(app);
  }
}

// The first bill's row clicked, timed to its detail page shown: the main thread's CPU from the
// click to the tap's answer, and the time to the page settled.
async function tapFirstRow(page, pid) {
  const row = page.locator('[data-id="billRow"]').first();
  const box = await row.boundingBox();
  const answered = page.waitForResponse((response) => response.url().endsWith('/action'), { timeout: 120000 });
  const cpuBefore = threadCpu(pid);
  const began = performance.now();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await answered;
  const cpu = threadCpu(pid) - cpuBefore;
  await page.waitForFunction(() => [...document.querySelectorAll('button.nav-back')].some((e) => e.offsetParent !== null),
    null, { timeout: 120000, polling: 'raf' });
  await settle(page);
  return { cpu, wall: performance.now() - began };
}

// One start whose page is opened in the browser, to the bills drawn (or, without bills, to the
// page loaded and drawn); with bills, the first row tapped at once, and again at rest.
async function inBrowser(browser, path, seeded, withRows) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto('about:blank');
  try {
    const app = await start(path, seeded);
    try {
      await page.goto(app.url, { waitUntil: withRows ? 'commit' : 'load' });
      if (!withRows) {
        await settle(page);
        return { billsDrawn: performance.now() - app.began };
      }
      await page.waitForFunction(() => document.querySelector('[data-id="billRow"]') !== null, null,
        { timeout: 120000, polling: 'raf' });
      const billsDrawn = performance.now() - app.began;
      const atPaint = await tapFirstRow(page, app.child.pid);
      await page.locator('button.nav-back:visible').last().click();
      await page.locator('[data-id="billRow"]').first().waitFor({ timeout: 120000 });
      await atRest(app.child.pid);
      const later = await tapFirstRow(page, app.child.pid);
      return { billsDrawn, tapCpu: atPaint.cpu, tapWall: atPaint.wall, laterCpu: later.cpu, laterWall: later.wall };
    } finally {
      await stop(app);
    }
  } finally {
    await context.close();
  }
}

async function oneStart(browser, path, seeded, withRows) {
  return { ...(await firstPage(path, seeded, withRows)), ...(await inBrowser(browser, path, seeded, withRows)) };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const rows = [
  ['address', 'address', 'ms'], ['firstPage', 'first page', 'ms'], ['rowsSent', 'rows sent', 'ms'],
  ['billsDrawn', 'bills drawn', 'ms'], ['rowsCpu', 'CPU to rows', 'ms'], ['restCpu', 'CPU to rest', 'ms'],
  ['tapCpu', 'tap at paint CPU', 'ms'], ['laterCpu', 'tap at rest CPU', 'ms'], ['tapWall', 'tap at paint', 'ms'],
  ['laterWall', 'tap at rest', 'ms'],
];
const f1 = (v) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(1));
const verdict = new Verdict('Goals at 50,000 bills');
const empty = mkdtempSync(join(tmpdir(), 'brivel-start-seed-'));
try {
  await run(fixture, ['--bills', '0', '--data-dir', empty]);
  // A first start of each program, untimed, so that it and its libraries are in the page cache
  // for every timed one alike.
  for (const { path } of programs) await firstPage(path, empty, false);
  for (const bills of sizes) {
    const seeded = mkdtempSync(join(tmpdir(), 'brivel-start-seed-'));
    try {
      await run(fixture, ['--bills', String(bills), '--data-dir', seeded]);
      const measures = [
        ...programs.map(({ path }) => () => oneStart(browser, path, seeded, true)),
        () => oneStart(browser, program, empty, false),
        async () => ({ read: sqliteRead(seeded) }),
      ];
      const results = await alternate(measures, runs);
      const at = (k, key) => median(results[k].map((r) => r[key]));
      const figure = (name, key) => at(programs.findIndex((p) => p.name === name), key);
      const read = at(programs.length + 1, 'read');
      console.log(`\n${bills} bills (medians of ${runs} runs taken in turn; without bills: a start on the same profile ` +
        `with no bills; sqlite3 reading the store's rows: ${f1(read)} ms of CPU)`);
      console.log(`${'from exec to'.padEnd(17)} ${'now'.padStart(8)} ${base ? `${'before'.padStart(8)} ${'ratio'.padStart(6)}` : ''}` +
        ` ${'no bills'.padStart(9)}`);
      for (const [key, label] of rows) {
        const now = figure('now', key);
        const before = base ? figure('before', key) : undefined;
        const without = at(programs.length, key);
        console.log(`${label.padEnd(17)} ${f1(now).padStart(8)} ${base ? `${f1(before).padStart(8)} ${(now / before).toFixed(2).padStart(5)}x` : ''}` +
          ` ${f1(without).padStart(9)}`);
      }
      for (const { name } of programs) {
        console.log(`${name}: CPU to rows ${(figure(name, 'rowsCpu') / read).toFixed(2)}x the sqlite3 read, to rest ` +
          `${(figure(name, 'restCpu') / read).toFixed(2)}x; a tap at the first paint ` +
          `${(figure(name, 'tapCpu') / figure(name, 'laterCpu')).toFixed(2)}x the same tap at rest`);
      }
      if (bills === 50000) {
        verdict.atMost('rows sent', figure('now', 'rowsSent'), 300, 'ms');
        verdict.atMost('bills drawn', figure('now', 'billsDrawn'), 500, 'ms');
        verdict.ratioAtMost('main thread CPU to rows sent, against the sqlite3 read', figure('now', 'rowsCpu'), read, 2.5);
        verdict.ratioAtMost('main thread CPU to rest, against the sqlite3 read', figure('now', 'restCpu'), read, 2.5);
        verdict.ratioAtMost('CPU of a tap at the first paint, against the same tap at rest', figure('now', 'tapCpu'),
          figure('now', 'laterCpu'), 1.5);
      }
    } finally {
      rmSync(seeded, { recursive: true, force: true });
    }
  }
} finally {
  rmSync(empty, { recursive: true, force: true });
  await browser.close();
}
if (verdict.lines.length > 0) verdict.finish();
