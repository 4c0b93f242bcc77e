// The memory the real program holds after a bulk delete, beside a fresh start on what is left:
// page_fixture (bench/page) seeds a store of 50,000 bills in two profiles, the picked one of
// 5,000 and "Other" of 45,000, and the shipped `brivel` is started on a copy of it; in headless
// Chromium at a phone's size the profiles list is opened and "Other" deleted from its card's
// menu, as a user does. Once the program is at rest (its main thread spent less than 2 ms of CPU
// in half a second) and two seconds more have passed, its resident memory is read: beside a
// start on a store of the picked profile alone, its profiles list opened and read the same way.
// Two layouts of the store: the deleted bills' rows after the kept ones, and before them. With
// --base, the same runs are made with another build of the program (the code before a change)
// and its figures are printed beside. Run by hand, not in CI:
//
//   node bench/memory/memory_bench.mjs --fixture build/release/bench/page/page_fixture \
//       --program build/release/Brivel/shell/brivel [--base OTHER/brivel] [--runs 3] \
//       [--kept 5000] [--deleted 45000]
//
// Each figure is the median of --runs runs; every run of a program and store is taken in turn
// with the others (verdict.mjs: alternate). Goal: after the delete, within 1.5x the resident
// memory of the fresh start, in both layouts. The process exits with 1 when a goal is missed.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { atRest, option, rssMB, run, startProgram, stopProgram } from '../common/brivel_process.mjs';
import { Verdict, alternate, median } from '../common/verdict.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fixture = option('--fixture');
const program = option('--program');
const base = option('--base');
const runs = Number(option('--runs', '3'));
const kept = Number(option('--kept', '5000'));
const deleted = Number(option('--deleted', '45000'));
if (!fixture || !program) {
  console.error('usage: node bench/memory/memory_bench.mjs --fixture PATH/page_fixture --program PATH/brivel ' +
    '[--base OTHER/brivel] [--runs N] [--kept N] [--deleted N]');
  process.exit(2);
}
const require = createRequire(join(here, '../../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const programs = [{ name: 'now', path: program }, ...(base ? [{ name: 'before', path: base }] : [])];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Resident memory once the program has been at rest for two seconds.
async function settledRss(pid) {
  await atRest(pid);
  await sleep(2000);
  return rssMB(pid);
}

// One start of `path` on `seeded`, its profiles list opened; with `remove`, "Other" deleted
// there. Resolves with the resident memory before the delete and at the end.
async function oneRun(browser, path, seeded, remove) {
  const app = await startProgram(path, seeded, { prefix: 'brivel-memory-run-', stderr: 'ignore' });
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  try {
    const page = await context.newPage();
    await page.goto(app.url);
    await page.locator('[data-id="billRow"]').first().waitFor({ timeout: 120000 });
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await page.locator('[data-id="profiles"]:visible').first().click();
    await page.locator('[data-id="addProfile"]:visible').first().waitFor({ timeout: 120000 });
    const before = await settledRss(app.child.pid);
    if (!remove) return { before, after: before };
    const card = page.locator('[data-id="profileCard"]', { hasText: 'Other' }).first();
    await card.hover();
    await page.getByRole('button', { name: /^Actions for Other/ }).first().click();
    await page.locator('[data-id="menu.delete"]:visible').first().click();
    await page.locator('.dialog .dialog-actions button', { hasText: 'Delete' }).first().click();
    await page.waitForFunction(() => ![...document.querySelectorAll('[data-id="profileCard"]')]
      .some((e) => e.innerText.includes('Other')), null, { timeout: 300000 });
    return { before, after: await settledRss(app.child.pid) };
  } finally {
    await context.close();
    await stopProgram(app);
  }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const verdict = new Verdict(`Goals: resident memory after deleting ${deleted} of ${kept + deleted} bills`);
const seeds = [];
const seed = async (args) => {
  const dir = mkdtempSync(join(tmpdir(), 'brivel-memory-seed-'));
  seeds.push(dir);
  await run(fixture, [...args, '--data-dir', dir]);
  return dir;
};
const f1 = (v) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(1));
try {
  const left = await seed(['--bills', String(kept)]);
  for (const [layout, args] of [['deleted bills after the kept ones', []], ['deleted bills first in row order', ['--other-first']]]) {
    const store = await seed(['--bills', String(kept), '--other-bills', String(deleted), ...args]);
    const measures = programs.flatMap(({ path }) => [() => oneRun(browser, path, store, true), () => oneRun(browser, path, left, false)]);
    const results = await alternate(measures, runs);
    const at = (k, key) => median(results[k].map((r) => r[key]));
    console.log(`\n${layout} (RSS in MB, medians of ${runs} runs taken in turn)`);
    console.log(`${'program'.padEnd(8)} ${'before delete'.padStart(14)} ${'after delete'.padStart(13)} ${'fresh start'.padStart(12)} ${'ratio'.padStart(6)}`);
    programs.forEach(({ name }, p) => {
      const after = at(2 * p, 'after');
      const fresh = at(2 * p + 1, 'after');
      console.log(`${name.padEnd(8)} ${f1(at(2 * p, 'before')).padStart(14)} ${f1(after).padStart(13)} ${f1(fresh).padStart(12)} ` +
        `${(after / fresh).toFixed(2).padStart(5)}x`);
    });
    verdict.ratioAtMost(`${layout}, against a fresh start on what is left`, at(0, 'after'), at(1, 'after'), 1.5, 'MB');
  }
} finally {
  for (const dir of seeds) rmSync(dir, { recursive: true, force: true });
  await browser.close();
}
verdict.finish();
