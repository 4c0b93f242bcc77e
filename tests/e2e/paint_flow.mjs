// The page's first paint as a user meets it (harness.mjs), on a data folder seeded with one
// picked profile of three hundred bills (the page benchmark's fixture): the first answer
// carries only the styles of what it shows and the whole sheet comes once it is painted, so
// the first screen must look the same before and after the rest arrives (every box, every
// computed style, every pixel), and nothing the page's script shows may come before the whole
// sheet is in: a sheet, a menu or the forecast opened at once is styled when it opens, after a
// reload, after the sheet was refused once, and in a browser that reports no paints. The
// security policy lets the page's own styles and scripts in and nothing is refused.
//
//   node paint_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, settle, setUp, startSeeded,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node paint_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-paint',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-paint-');
const runs = [];

// In every document, before its own scripts: whether the whole sheet is in, each change the
// page's script makes to the app's elements while it is not (the parser's own elements are
// taken as they stand at DOMContentLoaded), how a sheet looks when it first appears, and every
// refusal of the security policy.
await context.addInitScript(() => {
  const seen = { early: [], sheet: null, refused: [] };
  window.brivelPaintSeen = seen;
  // The whole sheet is in once its rules are (a sheet that failed to come has none).
  const wholeSheetIn = () => [...document.styleSheets]
    .some((s) => s.href && new URL(s.href).pathname === '/page.css' && s.cssRules.length > 0);
  const observer = new MutationObserver((records) => {
    if (document.readyState === 'loading') return;
    const app = document.getElementById('app');
    const inSheet = wholeSheetIn();
    for (const record of records) {
      if (!app || !app.contains(record.target)) continue;
      // A screenshot hides the focused field's caret for a moment (the harness, not the page).
      const caret = record.attributeName === 'style' &&
        [record.oldValue, record.target.getAttribute('style')].some((v) => (v ?? '').includes('caret-color: transparent'));
      if (!inSheet && !caret) {
        seen.early.push(`${record.type} of ${record.target.nodeName}.${record.target.className ?? ''} ${record.attributeName ?? ''}`);
      }
      for (const node of record.addedNodes) {
        if (seen.sheet || node.nodeType !== 1) continue;
        const sheet = node.matches('.sheet') ? node : node.querySelector('.sheet');
        if (!sheet) continue;
        const look = (el) => getComputedStyle(el);
        seen.sheet = {
          wholeSheetIn: inSheet,
          layer: look(sheet.closest('.layer') ?? sheet).position,
          display: look(sheet).display,
          radius: look(sheet).borderTopLeftRadius,
        };
      }
    }
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeOldValue: true, characterData: true });
  document.addEventListener('DOMContentLoaded', () => observer.takeRecords(), { once: true });
  document.addEventListener('securitypolicyviolation', (e) => seen.refused.push(`${e.violatedDirective}: ${e.blockedURI}`));
});

// Holds back every request for `pattern` until the returned release() is called; `asked`
// resolves once the page has asked for it.
async function holdBack(pattern) {
  let release;
  let wasAsked;
  const held = new Promise((resolve) => { release = resolve; });
  const asked = new Promise((resolve) => { wasAsked = resolve; });
  await page.route(pattern, async (route) => {
    wasAsked();
    await held;
    await route.continue().catch(() => {});
  });
  const releaseIt = async () => {
    release();
    await page.unroute(pattern);
  };
  releaseIt.asked = asked;
  return releaseIt;
}

const firstPainted = () => page.waitForFunction(() => performance.getEntriesByType('paint').length > 0);
const wholeSheetIn = () => page.waitForFunction(
  () => [...document.styleSheets].some((s) => s.href && new URL(s.href).pathname === '/page.css' && s.cssRules.length > 0));
const started = () => page.waitForFunction(() => document.documentElement.classList.contains('page-started'));
// The page's animations that end (a sheet fades in), as the page runs them; one driven by
// scrolling rather than by time never ends.
const running = () => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running' && a.timeline === document.timeline &&
    a.effect?.getComputedTiming().iterations !== Infinity).length);
// Two frames, once every animation that ends has ended.
const animationsEnded = () => page.evaluate(async () => {
  await Promise.all(document.getAnimations()
    .filter((a) => a.timeline === document.timeline && a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {})));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
});
const seen = () => page.evaluate(() => window.brivelPaintSeen);

// Every element of the page (and its ::before and ::after) with its box and every computed
// property, as one line each.
const everyLook = () => page.evaluate(() => {
  const lines = [];
  for (const el of document.body.querySelectorAll('*')) {
    const box = el.getBoundingClientRect();
    const at = `${el.nodeName}.${el.className}[${el.dataset.key ?? ''}]`;
    lines.push(`${at} box ${box.x},${box.y},${box.width},${box.height}`);
    for (const pseudo of [null, '::before', '::after']) {
      const style = getComputedStyle(el, pseudo);
      lines.push(`${at}${pseudo ?? ''} ${[...style].map((p) => `${p}:${style.getPropertyValue(p)}`).join(';')}`);
    }
  }
  return lines;
});

try {
  const run = startSeeded({ program: options.program, seed: options.seed, work, bills: 300 });
  runs.push(run);
  const url = await run.url;

  // The first screen, and after a reload with the bill editor open (the app keeps what is
  // presented), the answer's styles alone draw it as the whole sheet does.
  const openEditor = async () => {
    await page.goto(url);
    await started();
    await page.locator('[data-id="addBill"]').first().click();
    await page.locator('.sheet [data-id="close"]').first().waitFor();
  };
  const firstScreens = [
    ['the first screen', null, () => page.goto(url, { waitUntil: 'commit' }), 'first-paint'],
    ['the bill editor after a reload', openEditor, () => page.reload({ waitUntil: 'commit' }), 'reload-editor'],
  ];
  for (const [what, before, open, picture] of firstScreens) {
    await check(`${what} looks the same before and after the rest of the styles arrive`, async () => {
      if (before) await before();
      const releaseScripts = await holdBack('**/assets/app.js');
      const releaseSheet = await holdBack('**/page.css');
      try {
        await open();
        await page.locator('[data-id="billRow"]').first().waitFor();
        await firstPainted();
        await animationsEnded();
        const inline = await page.evaluate(() => [...document.styleSheets].map((s) => s.href ?? 'inline'));
        expect(inline.length === 1 && inline[0] === 'inline', `before the rest: ${JSON.stringify(inline)}`);
        const lookBefore = await everyLook();
        const shot = await page.screenshot({ path: join(outDir, `${picture}.png`) });
        await releaseSheet();
        await wholeSheetIn();
        expect(await running() === 0, `${what}: an animation ran again when the rest of the styles arrived`);
        await animationsEnded();
        const lookAfter = await everyLook();
        const changed = lookAfter.filter((line, i) => line !== lookBefore[i]);
        expect(lookBefore.length === lookAfter.length && changed.length === 0,
          `${lookBefore.length} lines before, ${lookAfter.length} after; changed:\n${changed.slice(0, 5).join('\n').slice(0, 3000)}`);
        expect(shot.equals(await page.screenshot({ path: join(outDir, `${picture}-whole-sheet.png`) })),
          `${what}: the pixels changed when the rest of the styles arrived`);
        await releaseScripts();
        await started();
        const { early, refused } = await seen();
        expect(early.length === 0, `the app changed before the whole sheet was in:\n${early.slice(0, 5).join('\n')}`);
        expect(refused.length === 0, `the security policy refused: ${refused.join(', ')}`);
      } finally {
        await releaseSheet();
        await releaseScripts();
        if (before) {
          await started();
          await page.locator('.sheet [data-id="close"]').last().click();
          await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
        }
      }
    });
  }

  // Each opened at once, while the rest of the styles are still on their way, and closed again
  // (the app keeps what is presented across a reload).
  const quick = [
    ['the bill editor (a sheet)', () => page.locator('[data-id="addBill"]').first().click(),
      async () => {
        await page.locator('.sheet input[data-id="billName"], .sheet [data-id="billName"] input').first().waitFor();
        const { sheet } = await seen();
        expect(sheet && sheet.wholeSheetIn && sheet.layer === 'fixed' && sheet.display === 'flex' && sheet.radius === '12px',
          `the sheet first appeared as ${JSON.stringify(sheet)}`);
      },
      async () => {
        await page.locator('.sheet [data-id="close"]').last().click();
        await page.waitForFunction(() => document.querySelectorAll('.sheet').length === 0);
      }],
    ['the sort menu', () => page.locator('[data-id="sortMenu"] > .menu-button').click(),
      async () => {
        const popup = page.locator('[data-id="sortMenu"] > .menu-popup');
        await popup.waitFor({ state: 'visible' });
        const look = await popup.evaluate((el) => ({ position: getComputedStyle(el).position, box: el.getBoundingClientRect().toJSON() }));
        expect(look.position === 'fixed' && look.box.left >= 0 && look.box.right <= 390 && look.box.height > 44,
          `the sort menu opened as ${JSON.stringify(look)}`);
      },
      () => page.keyboard.press('Escape')],
    ['the forecast', () => page.locator('.tab-bar .tab-item', { hasText: 'Forecast' }).click(),
      () => page.locator('[data-id="monthRow"]:visible').first().waitFor(),
      async () => {
        await page.locator('.tab-bar .tab-item', { hasText: 'Bills' }).click();
        await page.locator('[data-id="billRow"]:visible').first().waitFor();
      }],
  ];
  for (const [what, open, shown, close] of quick) {
    await check(`${what}, opened at once, is styled when it opens`, async () => {
      const releaseSheet = await holdBack('**/page.css');
      try {
        await page.goto(url, { waitUntil: 'commit' });
        await page.locator('[data-id="billRow"]').first().waitFor();
        await open();
        // The page waits for the whole sheet, and has had every answer to what it posted.
        await releaseSheet.asked;
        await settle(page);
        await releaseSheet();
        await shown();
        await started();
        await animationsEnded();
        const { early, refused } = await seen();
        expect(early.length === 0, `${what}: the app changed before the whole sheet was in:\n${early.slice(0, 5).join('\n')}`);
        expect(refused.length === 0, `${what}: the security policy refused: ${refused.join(', ')}`);
        await page.screenshot({ path: join(outDir, `${what.replace(/\W+/g, '-')}.png`) });
        await close();
      } finally {
        await releaseSheet();
      }
    });
  }

  // A sheet refused once is asked for again before the scripts start: the editor opened at once
  // is still styled when it opens.
  await check('the bill editor, opened at once while the sheet is refused once, is styled when it opens', async () => {
    const [, open, shown, close] = quick[0];
    let asked = 0;
    await page.route('**/page.css', (route) => (asked++ === 0 ? route.fulfill({ status: 503, body: 'busy' }) : route.continue()));
    try {
      await page.goto(url, { waitUntil: 'commit' });
      await page.locator('[data-id="billRow"]').first().waitFor();
      await open();
      await shown();
      await started();
      expect(asked === 2, `the sheet was asked for ${asked} times`);
      const { early, refused } = await seen();
      expect(early.length === 0, `the app changed before the whole sheet was in:\n${early.slice(0, 5).join('\n')}`);
      expect(refused.length === 0, `the security policy refused: ${refused.join(', ')}`);
      await close();
    } finally {
      await page.unroute('**/page.css');
    }
  });

  // A browser that cannot report paints starts after its first frame; one that never reports
  // them (a page opened hidden) after three seconds; either way the whole sheet comes first.
  const silent = [
    ['reports no paints', () => Object.defineProperty(PerformanceObserver, 'supportedEntryTypes', { get: () => [] }), 0],
    ['never reports its paint', () => {
      const observe = PerformanceObserver.prototype.observe;
      PerformanceObserver.prototype.observe = function (options) {
        if (options?.type !== 'paint') observe.call(this, options);
      };
    }, 2900],
  ];
  for (const [what, patch, earliest] of silent) {
    await check(`a browser that ${what} starts the page after the whole sheet`, async () => {
      const other = await context.newPage();
      try {
        await other.addInitScript(patch);
        await other.goto(url);
        await other.waitForFunction(() => document.documentElement.classList.contains('page-started'));
        const { sheets, asked, early, refused } = await other.evaluate(() => ({
          sheets: [...document.styleSheets].map((s) => (s.href ? new URL(s.href).pathname : 'inline')),
          asked: performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/page.css')?.startTime,
          ...window.brivelPaintSeen,
        }));
        // The whole sheet took the place of the first screen's styles.
        expect(sheets[0] === '/page.css' && !sheets.includes('inline'), `the page's sheets: ${JSON.stringify(sheets)}`);
        expect(asked >= earliest, `the sheet was asked for ${asked} ms after the page was`);
        expect(early.length === 0, `the app changed before the whole sheet was in:\n${early.slice(0, 5).join('\n')}`);
        expect(refused.length === 0, `the security policy refused: ${refused.join(', ')}`);
      } finally {
        await other.close();
      }
    });
  }
} catch (error) {
  failSetup(error);
}
await finish({ context, work, runs, outDir });
