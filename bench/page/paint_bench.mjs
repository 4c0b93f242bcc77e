// The first paint of the real program as a person opening its address meets it: a fresh
// headless Chromium for every page (its first renderer, its fonts, nothing cached), at a phone
// viewport, at 1,000, 10,000 and 50,000 bills, beside the floor of the same browser: a trivial
// page (a heading and fifty rows) from a node HTTP server on loopback, opened the same way.
// Several programs can be given (a build before a change and one after): every round opens
// the floor and each program once, in an order that turns from round to round, so all share
// the machine's load alike. Run by hand, not in CI:
//
//   node bench/page/paint_bench.mjs --fixture build/rel/bench/page/page_fixture \
//       --program build/rel/Brivel/shell/brivel[,OTHER/brivel] [--runs 20] \
//       [--bills 1000,10000,50000] [--trace DIR] [--copies]
//
// For each size and page it prints the median first contentful paint (from asking for the
// page, on the clock both sides read) with its middle half, its ratio to the floor's median and
// the median of each round's own ratio (goal 1.5x). With --trace, the last round of each page
// is traced (Chromium's timeline, written to DIR) and the bench prints where that page's time
// went before its first paint: when the renderer had the answer and all of it, when the first
// frame was handed to the compositor, the main thread's CPU time parsing, styling, laying out
// (and how much of it was forced, outside a frame), painting and running scripts, and the
// raster workers' CPU time. With --copies, each program's first answer (taken once per size)
// is also opened from the trivial page's server, byte for byte with its security policy: what
// is left between a program and its copy is the program's own serving, what is left between
// the copy and the floor is the page itself.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { option, run, startProgram, stopProgram } from '../common/brivel_process.mjs';
import { firstContentfulPaint } from '../common/first_paint.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const programs = option('--program', '').split(',').filter(Boolean);
const runs = Number(option('--runs', '20'));
const sizes = option('--bills', '1000,10000,50000').split(',').map(Number);
const traceDir = option('--trace');
const withCopies = process.argv.includes('--copies');
if (!fixture || programs.length === 0) {
  console.error('usage: node bench/page/paint_bench.mjs --fixture PATH/page_fixture --program PATH/brivel[,PATH...] ' +
    '[--runs N] [--bills N,M] [--trace DIR] [--copies]');
  process.exit(2);
}
if (traceDir) mkdirSync(traceDir, { recursive: true });
// playwright-core as the browser tests install it (scripts/deps: brivel_install_e2e_tools).
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const median = (values) => quantile(values, 0.5);
const categories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'blink.user_timing', 'loading',
  'cc', 'toplevel'];

// Opens `url` in a fresh browser and answers the first contentful paint after asking for it, in
// ms; with `tracePath`, the browser's timeline of it is written there.
async function firstPaint(url, tracePath) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await (await browser.newContext({ viewport: { width: 390, height: 844 } })).newPage();
    if (tracePath) await browser.startTracing(page, { path: tracePath, categories });
    const asked = Date.now();
    await page.goto(url, { waitUntil: 'commit' });
    await page.waitForLoadState('load');
    const painted = await firstContentfulPaint(page);
    if (tracePath) await browser.stopTracing();
    return painted - asked;
  } finally {
    await browser.close();
  }
}

// Where the traced page's time went before its first contentful paint (see the top).
function breakdown(tracePath) {
  const events = JSON.parse(readFileSync(tracePath, 'utf8')).traceEvents;
  const starts = new Map(events.filter((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL?.startsWith('http'))
    .map((e) => [e.args.data.navigationId, e.ts]));
  const paint = events.find((e) => e.name === 'firstContentfulPaint' && starts.has(e.args?.data?.navigationId));
  if (!paint) return 'no first contentful paint in the trace';
  const t0 = starts.get(paint.args.data.navigationId);
  const before = (e) => e.ph === 'X' && e.ts >= t0 && e.ts <= paint.ts;
  const main = (e) => e.pid === paint.pid && e.tid === paint.tid;
  const cpu = (pick) => events.filter((e) => before(e) && pick(e)).reduce((sum, e) => sum + (e.tdur ?? e.dur ?? 0), 0) / 1000;
  const named = (...names) => (e) => main(e) && names.includes(e.name);
  const lastCommit = events.filter((e) => before(e) && main(e) && e.name === 'Commit').map((e) => e.ts + e.dur).sort((a, b) => b - a)[0];
  const document = (name) => events.find((e) => e.name === name && e.args?.data?.requestId === paint.args.data.navigationId);
  const answer = document('ResourceReceiveResponse');
  const body = document('ResourceFinish');
  const ms = (ts) => (ts === undefined ? '-' : ((ts - t0) / 1000).toFixed(1));
  return `answer ${ms(answer?.ts)}, whole ${ms(body?.ts)}, frame handed over ${ms(lastCommit)}, painted ${ms(paint.ts)} ms ` +
    'after navigation; ' +
    `main thread CPU ms: parse ${cpu(named('ParseHTML')).toFixed(1)}, style ${cpu(named('UpdateLayoutTree')).toFixed(1)}, ` +
    `layout ${cpu(named('Layout')).toFixed(1)} (forced ${cpu(named('Blink.ForcedStyleAndLayout.UpdateTime')).toFixed(1)}), ` +
    `paint ${cpu(named('PrePaint', 'Paint')).toFixed(1)}, scripts ${cpu(named('EvaluateScript', 'FunctionCall')).toFixed(1)}; ` +
    `raster CPU ms ${cpu((e) => e.name === 'RasterTask').toFixed(1)}`;
}

const floorBody = '<!doctype html><html><head><meta charset="utf-8"><title>Floor</title></head><body><h1>Bills</h1>' +
  Array.from({ length: 50 }, (_, i) => `<div class="row"><span>Bill ${i}</span><span>$1.00</span></div>`).join('') +
  '</body></html>';
// The floor at "/", and with --copies each program's first answer at "/copy/N" (its bytes and
// its security policy; the files it loads once painted are not there, and need not be).
const copies = new Map();
const plain = createServer((req, res) => {
  const copy = copies.get(req.url);
  if (req.url !== '/' && !copy) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    ...(copy ? { 'Content-Security-Policy': copy.policy } : {}),
  });
  res.end(copy ? copy.body : floorBody);
});
await new Promise((r) => plain.listen(0, '127.0.0.1', r));
const floorUrl = `http://127.0.0.1:${plain.address().port}/`;
const pages = [{ name: 'floor', open: (tracePath) => firstPaint(floorUrl, tracePath) }];
programs.forEach((path, i) => {
  console.log(`program ${i + 1}: ${path}`);
  pages.push({
    name: `program ${i + 1}`,
    open: async (tracePath, seeded) => {
      const app = await startProgram(path, seeded, { prefix: 'brivel-paint-run-', stderr: 'ignore' });
      try {
        return await firstPaint(app.url, tracePath);
      } finally {
        await stopProgram(app);
      }
    },
  });
  if (withCopies) pages.push({ name: `copy of ${i + 1}`, open: (tracePath) => firstPaint(`${floorUrl}copy/${i + 1}`, tracePath) });
});
try {
  // The machine's first browser (its files read from disk) is no page's cost.
  await firstPaint(floorUrl);
  for (const bills of sizes) {
    const seeded = mkdtempSync(join(tmpdir(), 'brivel-paint-seed-'));
    try {
      await run(fixture, ['--bills', String(bills), '--data-dir', seeded]);
      if (withCopies) {
        for (const [i, path] of programs.entries()) {
          const app = await startProgram(path, seeded, { prefix: 'brivel-paint-run-', stderr: 'ignore' });
          try {
            const answer = await fetch(app.url);
            copies.set(`/copy/${i + 1}`, { body: await answer.text(), policy: answer.headers.get('content-security-policy') });
          } finally {
            await stopProgram(app);
          }
        }
      }
      const times = pages.map(() => []);
      const traces = pages.map(() => undefined);
      for (let r = 0; r < runs; r += 1) {
        for (let k = 0; k < pages.length; k += 1) {
          const i = (k + r) % pages.length;
          const tracePath = traceDir && r === runs - 1 ? join(traceDir, `${bills}-${pages[i].name.replace(/ /g, '-')}.json`) : undefined;
          times[i].push(await pages[i].open(tracePath, seeded));
          traces[i] = tracePath;
        }
      }
      const floor = median(times[0]);
      console.log(`\n${bills} bills, first contentful paint, median of ${runs} rounds (each page in a fresh browser):`);
      pages.forEach(({ name }, i) => {
        const ratios = times[i].map((t, r) => t / times[0][r]);
        const spread = `(${quantile(times[i], 0.25).toFixed(0)}-${quantile(times[i], 0.75).toFixed(0)})`;
        const line = `  ${name.padEnd(10)} ${median(times[i]).toFixed(1).padStart(7)} ms ${spread.padStart(10)}` + (i === 0 ? '' :
          `  ${(median(times[i]) / floor).toFixed(2)}x the floor, ${median(ratios).toFixed(2)}x by round (goal 1.5x)`);
        console.log(line);
        if (traces[i]) console.log(`             ${breakdown(traces[i])}`);
      });
    } finally {
      rmSync(seeded, { recursive: true, force: true });
    }
  }
} finally {
  plain.closeAllConnections?.();
  plain.close();
}
