// A start of the real program as a user waits for it, at 1,000, 10,000 and 50,000 bills, beside
// a start without bills in the same run: page_fixture (bench/page) seeds a data folder of one
// picked profile of N bills (the benchmarks' mixed store, bench/common/bill_store.h), and the
// shipped `brivel` is started on a copy of it for each run. Run by hand, not in CI:
//
//   node bench/start/start_bench.mjs --fixture build/release/bench/page/page_fixture \
//       --program build/release/Brivel/shell/brivel [--runs 5] [--bills 1000,10000,50000]
//
// For each size it prints, as the median of the runs, each from the program's exec:
//   address     its page's address printed (the store is open by then)
//   first page  the page asked for at that address (as soon as it is printed) and answered
//               whole
//   rows sent   the first render with the bills' rows in it that the server sends: in that
//               answer, or pushed on the page's event stream (opened as the page opens it) once
//               the remembered profile is picked again: what the server makes a user wait for
//   bills drawn the page opened in a new tab of a running headless Chromium at that address,
//               until a bill's row is there and two frames have passed: what a user waits for
// each beside the same figure of a start on a folder seeded alike with no bills (the baseline:
// everything a start does but the bills; its rows sent is its first page), with the ratio.
// Goals at 50,000 bills: rows sent 300 ms, bills drawn 500 ms.
// Then the CPU the program's main thread spent from its exec to the rows sent (read from the
// kernel's count of the thread's time on a CPU as the rows arrive, so a busy machine does not
// hide a change), beside what the sqlite3 shell spends reading every row of every table of the
// same store file (user and system time, to /dev/null), same run: goal at 50,000 bills 2.5x.
import { execFileSync } from 'node:child_process';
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
const runs = Number(option('--runs', '5'));
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
if (!fixture || !program) {
  console.error('usage: node bench/start/start_bench.mjs --fixture PATH/page_fixture --program PATH/brivel ' +
    '[--runs N] [--bills N,M]');
  process.exit(2);
}
// playwright-core as the browser tests install it (scripts/deps: brivel_install_e2e_tools).
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

// Starts the program on a copy of `seeded`; resolves when it has
// printed its page's address, with the time of the exec and of the address.
const start = (seeded) => startProgram(program, seeded, { prefix: 'brivel-start-run-', stderr: 'ignore' });
const stop = stopProgram;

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
// The CPU time in ms the main thread of process `pid` has spent so far.
const mainThreadCpu = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;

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
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One start whose page is asked for by a plain HTTP client, which then opens the page's event
// stream as the page does, until a render with rows comes.
async function firstPage(seeded, withRows) {
  const app = await start(seeded);
  try {
    const page = await fetchText(app.url);
    const answered = performance.now() - app.began;
    if (page.status !== 200) throw new Error(`the page was answered with ${page.status}`);
    let rowsSent = answered;
    let rowsCpu = mainThreadCpu(app.child.pid);
    if (withRows && !hasRows(page.body)) {
      const meta = (name) => new RegExp(`<meta name="${name}" content="([^"]*)"`).exec(page.body)?.[1] ?? '';
      const stream = new URL('/events', app.url);
      stream.searchParams.set('token', meta('brivel-token'));
      stream.searchParams.set('page', 'startbench');
      stream.searchParams.set('version', meta('brivel-version'));
      const pushed = await Promise.race([
        fetchText(stream.href, (text) => text.split('\n\n').some((event) => event.startsWith('event: render') && hasRows(event))),
        new Promise((r) => setTimeout(r, 60000)),
      ]);
      if (!pushed) throw new Error('no render with bill rows came');
      rowsSent = performance.now() - app.began;
      rowsCpu = mainThreadCpu(app.child.pid);
    }
    return { address: app.address, firstPage: answered, rowsSent, rowsCpu };
  } finally {
    await stop(app);
  }
}

// One start whose page is opened in the browser, to the bills drawn (or, without bills, to the
// page loaded and drawn).
async function drawn(browser, seeded, withRows) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto('about:blank');
  try {
    const app = await start(seeded);
    try {
      await page.goto(app.url, { waitUntil: withRows ? 'commit' : 'load' });
      if (withRows) {
        await page.waitForFunction(() => document.querySelector('[data-id="billRow"]') !== null, null,
          { timeout: 120000, polling: 'raf' });
      }
      await settle(page);
      return performance.now() - app.began;
    } finally {
      await stop(app);
    }
  } finally {
    await context.close();
  }
}

async function figuresOf(browser, seeded, withRows) {
  const all = [];
  for (let r = 0; r < runs; r += 1) {
    const figures = await firstPage(seeded, withRows);
    figures.billsDrawn = await drawn(browser, seeded, withRows);
    all.push(figures);
  }
  return Object.fromEntries(['address', 'firstPage', 'rowsSent', 'billsDrawn', 'rowsCpu'].map((k) => [k, median(all.map((f) => f[k]))]));
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const goals = { address: '-', firstPage: '-', rowsSent: '300', billsDrawn: '500' };
const f1 = (v) => v.toFixed(1);
const empty = mkdtempSync(join(tmpdir(), 'brivel-start-seed-'));
try {
  await run(fixture, ['--bills', '0', '--data-dir', empty]);
  // A first start, untimed, so that the program and its libraries are in the page cache for
  // every timed one alike.
  await firstPage(empty, false);
  for (const bills of sizes) {
    const seeded = mkdtempSync(join(tmpdir(), 'brivel-start-seed-'));
    try {
      await run(fixture, ['--bills', String(bills), '--data-dir', seeded]);
      // The baseline and the figures in turn, in the same conditions.
      const base = await figuresOf(browser, empty, false);
      const figures = await figuresOf(browser, seeded, true);
      const reads = [];
      for (let r = 0; r < runs; r += 1) reads.push(sqliteRead(seeded));
      const read = median(reads);
      console.log(`\n${bills} bills (median of ${runs} starts; baseline: a start on the same profile with no bills, same run)`);
      console.log(`${'from exec to'.padEnd(12)} ${'ms'.padStart(8)} ${'baseline'.padStart(9)} ${'ratio'.padStart(7)} ` +
        `${'goal ms'.padStart(8)}`);
      for (const key of Object.keys(goals)) {
        console.log(`${key.padEnd(12)} ${f1(figures[key]).padStart(8)} ${f1(base[key]).padStart(9)} ` +
          `${(figures[key] / base[key]).toFixed(2).padStart(6)}x ${(bills === 50000 ? goals[key] : '-').padStart(8)}`);
      }
      console.log(`main thread CPU to rows sent ${f1(figures.rowsCpu)} ms (without bills ${f1(base.rowsCpu)} ms); ` +
        `sqlite3 reading the store's rows ${f1(read)} ms: ${(figures.rowsCpu / read).toFixed(2)}x` +
        `${bills === 50000 ? ' (goal 2.5x)' : ''}`);
    } finally {
      rmSync(seeded, { recursive: true, force: true });
    }
  }
} finally {
  rmSync(empty, { recursive: true, force: true });
  await browser.close();
}
