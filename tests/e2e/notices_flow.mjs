// The notices that stay while the program cannot save (harness.mjs), as a user meets them after
// a full disk: a first run on a data folder seeded with one picked profile of thirty bills (the
// page benchmark's fixture) adds a bill its store cannot take and stops, keeping the change in
// its recovery journal; the next run, on the disk still full, takes the kept change up and says
// so beside the failed save, in notices that cannot be dismissed. The disk is made full under
// the store by a preloaded SQLite file layer (bench/page/full_disk.cpp). At a phone's size and
// at a desktop's, the notices cover none of the bars' controls, and New Bill opens its editor
// when tapped.
//
//   node notices_flow.mjs --program PATH --seed PATH_OF_page_fixture --full-disk PATH_OF_page_full_disk [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, pageLookups, setUp, settle, start, startSeeded, stop,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed', 'full-disk'],
  usage: 'node notices_flow.mjs --program PATH --seed PATH --full-disk PATH [--out DIR]',
  defaultOut: 'brivel-e2e-notices',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-notices-');
const { byId, field, topSheet, noSheets } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };
const desktop = { width: 1280, height: 800 };
const settled = () => settle(page);

const dataDir = join(work, 'data');
const runtime = join(work, 'runtime');
mkdirSync(runtime, { mode: 0o700 });
// Changes kept at a stop go to the user's state folder: one of the test's own.
const state = join(work, 'state');
const sanitizer = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:` : '';
const fullDisk = {
  XDG_RUNTIME_DIR: runtime,
  XDG_STATE_HOME: state,
  LD_PRELOAD: options['full-disk'],
  BRIVEL_FULL_DISK: dataDir,
  ASAN_OPTIONS: `${sanitizer}verify_asan_link_order=0`,
};

// The notices' boxes, and the boxes of the controls of the title bar and the tab bar, and of
// the screen's own controls shown between them (the window's screen, or the top-most sheet's),
// each named by its id or its name.
const noticesAndControls = () => page.evaluate(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
  const named = (el) => ({ name: el.dataset.id || el.getAttribute('aria-label') || el.innerText.trim().slice(0, 20), ...box(el) });
  const shown = (el) => el.getBoundingClientRect().height > 0;
  const sheets = document.querySelectorAll('.sheet');
  const root = sheets.length ? sheets[sheets.length - 1] : document.querySelector('.window-content');
  const bars = [...root.querySelectorAll('.nav-bar')].filter(shown);
  const barControls = [...root.querySelectorAll('.nav-bar button, .tab-bar button')].filter(shown);
  // What scrolled up under the title bar is hidden by the bar itself.
  const from = bars.length ? bars[bars.length - 1].getBoundingClientRect().bottom : 0;
  const tabBar = root.querySelector('.tab-bar');
  const to = tabBar ? tabBar.getBoundingClientRect().top : window.innerHeight;
  const screenControls = [...root.querySelectorAll('.nav-content button, .nav-content input, .search input, .nav-content [role="button"]')]
    .filter((el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.top >= from - 0.5 && r.bottom <= to + 0.5; });
  return {
    notices: [...document.querySelectorAll('.data-notice')].map(box),
    controls: [...barControls, ...screenControls].map(named),
    bar: bars.length ? box(bars[bars.length - 1]) : null,
  };
});

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

try {
  // The first run: the bill cannot be saved, and the stop keeps it in the recovery journal.
  const first = startSeeded({ program: options.program, seed: options.seed, work, bills: 30, env: fullDisk });
  runs.push(first);
  await page.setViewportSize(phone);
  await page.goto(await first.url);
  await byId('addBill').click();
  await field('billName').fill('Kept at a stop');
  await field('billCost').fill('12');
  await byId('saveBill').click();
  await page.locator('.data-notice').first().waitFor();
  await settled();
  // A stop tries to save for ten seconds before it keeps the changes aside.
  const code = await stop(first, { patience: 60000 });
  const kept = readdirSync(state, { recursive: true }).length;
  if (kept === 0) throw new Error(`the first run kept nothing in ${state} (exit ${code}):\n${first.stderr()}`);

  const second = start(options.program, ['--data-dir', dataDir, '--port', '0'], { env: fullDisk });
  runs.push(second);
  await page.goto(await second.url);
  await page.locator('[data-id="billRow"]').first().waitFor()
    .catch((error) => { throw new Error(`the second run shows no bills: ${error.message}\n${second.stderr()}`); });

  await check('while kept changes are taken up, the notices cover no bar and New Bill opens its editor when tapped', async () => {
    const bad = [];
    // The kept change is shown, and told; the first action's save fails on the full disk, and
    // that is told beside it.
    await page.locator('.data-notice').first().waitFor();
    await page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click();
    await page.locator('.tab-bar .tab-item', { hasText: 'Bills' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.data-notice').length >= 2)
      .catch(async (error) => {
        const shown = await page.locator('.data-notice').allInnerTexts();
        throw new Error(`${error.message}: notices ${JSON.stringify(shown)}\n${second.stderr()}`);
      });
    for (const size of [phone, desktop]) {
      await page.setViewportSize(size);
      await settled();
      for (const where of ['top', 'scrolled']) {
        if (where === 'scrolled') await page.evaluate(() => window.scrollTo(0, 600));
        await settled();
        const seen = await noticesAndControls();
        const covered = seen.controls.filter((c) => seen.notices.some((n) => overlaps(n, c)));
        console.log(`  ${size.width}x${size.height}, ${where}: notices ${JSON.stringify(seen.notices.map((n) => [Math.round(n.top), Math.round(n.bottom)]))}, ` +
          `${seen.controls.length} controls, covered: ${JSON.stringify(covered.map((c) => c.name))}`);
        if (seen.notices.length < 2) bad.push(`${size.width}x${size.height}: ${seen.notices.length} notices shown`);
        if (!seen.bar || seen.bar.top < Math.max(...seen.notices.map((n) => n.bottom))) {
          bad.push(`${size.width}x${size.height}, ${where}: the title bar ${JSON.stringify(seen.bar)} is under the notices`);
        }
        if (covered.length) bad.push(`${size.width}x${size.height}, ${where}: the notices cover ${JSON.stringify(covered)}`);
      }
      await page.evaluate(() => window.scrollTo(0, 0));
      await settled();
      await page.screenshot({ path: join(outDir, `notices-${size.width}.png`), animations: 'disabled' });
      // A tap where the user sees New Bill, on whatever is drawn there.
      const button = await byId('addBill').boundingBox();
      await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
      await settled();
      if (!(await page.locator('.sheet input[data-id="billName"]').count())) {
        bad.push(`${size.width}x${size.height}: a tap on New Bill at ${JSON.stringify(button)} did not open the editor`);
        continue;
      }
      await settled();
      const inSheet = await noticesAndControls();
      const covered = inSheet.controls.filter((c) => inSheet.notices.some((n) => overlaps(n, c)));
      if (covered.length) bad.push(`${size.width}x${size.height}: over the editor the notices cover ${JSON.stringify(covered)}`);
      await page.screenshot({ path: join(outDir, `notices-editor-${size.width}.png`), animations: 'disabled' });
      await topSheet().locator('[data-id="close"]:visible').first().click();
      await noSheets();
    }
    await page.setViewportSize(phone);
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('at a phone\'s size each notice reads whole, what to do included, and covers no control', async () => {
    await page.setViewportSize(phone);
    await page.evaluate(() => window.scrollTo(0, 0));
    await settled();
    // Each notice's text, whether any of it is cut off or hidden in its box or a box inside it,
    // and how many lines it takes.
    const notices = await page.evaluate(() => [...document.querySelectorAll('.data-notice')].map((notice) => {
      const cut = (el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
      const text = notice.querySelector('.data-notice-text');
      return {
        text: text.innerText,
        cut: [text, ...text.querySelectorAll('*')].some(cut),
        lines: Math.round(text.getBoundingClientRect().height / parseFloat(getComputedStyle(notice).lineHeight)),
      };
    }));
    await page.screenshot({ path: join(outDir, 'notices-whole-430.png'), animations: 'disabled' });
    console.log(`  ${notices.length} notices: ${JSON.stringify(notices.map((n) => ({ lines: n.lines, cut: n.cut, chars: n.text.length })))}`);
    expect(notices.length >= 2, `${notices.length} notices shown`);
    for (const notice of notices) {
      expect(!notice.cut && notice.lines > 1 && notice.text.length > 80, `a notice does not read whole: ${JSON.stringify(notice)}`);
    }
    const seen = await noticesAndControls();
    const covered = seen.controls.filter((c) => seen.notices.some((n) => overlaps(n, c)));
    expect(covered.length === 0, `the notices cover ${JSON.stringify(covered)}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
