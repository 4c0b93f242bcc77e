// The page's frame as a phone user meets it (harness.mjs), on a data folder seeded with one
// picked profile of a hundred bills (the page benchmark's fixture), so that the bills list, the
// forecast's year, a month and its checklist (some fifty bills) are all longer than the window:
// the title bar and the tab bar stay in the window however far a screen scrolls, a tab opens at
// its own top (or where it was left, with the same row at its top), a toast floats over what it
// is shown on, every menu opens inside the app's column at its trigger, a row's menu opened near
// the bottom of the window opens above the tab bar, and the marks of a few screens are drawn at
// the size they are given.
//
//   node frame_flow.mjs --program PATH --seed PATH_OF_page_fixture [--out DIR]
//
// Exit codes: see harness.mjs (77: the browser is not installed, counted as skipped).
import { join } from 'node:path';

import {
  check, expect, failSetup, finish, openBrowser, pageLookups, rowAtTop as rowAtTopOf, setUp, settle, startSeeded,
} from './harness.mjs';

const { options, chromium } = await setUp({
  required: ['program', 'seed'],
  usage: 'node frame_flow.mjs --program PATH --seed PATH [--out DIR]',
  defaultOut: 'brivel-e2e-frame',
});
const outDir = options.out;
const { work, context, page } = await openBrowser(chromium, 'brivel-e2e-frame-');
const { byId, field, tab, noSheets } = pageLookups(page);
const runs = [];
const phone = { width: 430, height: 932 };
const desktop = { width: 1280, height: 800 };

const shot = (name) => page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled' });
const back = async () => {
  await page.locator('button.nav-back:visible').last().click();
  await settle(page);
};
const rowAtTop = () => rowAtTopOf(page);
const round = (box) => Object.fromEntries(Object.entries(box).map(([k, v]) => [k, Math.round(v * 10) / 10]));

// What the user sees of the frame of the screen on top (the top-most sheet, else the window's
// screen), scrolled to `to` (a number of pixels, or 'end'): the scroller's own box and offset,
// the title bar, the tab bar, the month's floating summary (its card, and the top of what floats
// with it: its tip) and the last row of the screen's list.
async function frameAt(to) {
  if (to !== 'end') {
    await page.evaluate((where) => {
      const sheets = document.querySelectorAll('.sheet');
      (sheets.length ? sheets[sheets.length - 1] : document.scrollingElement).scrollTop = where;
    }, to);
  }
  // The rows of a long list that come on screen are fetched as it scrolls.
  await settle(page, { toEnd: to === 'end' });
  return page.evaluate(() => {
    const shown = (el) => el && el.getBoundingClientRect().height > 0;
    const visible = (list) => [...list].filter(shown);
    const sheets = document.querySelectorAll('.sheet');
    const sheet = sheets.length ? sheets[sheets.length - 1] : null;
    const scroller = sheet ?? document.scrollingElement;
    const root = sheet ?? document.querySelector('.window-content');
    const box = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    };
    const view = sheet ? box(sheet) : { top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth };
    const bars = visible(root.querySelectorAll('.nav-bar'));
    const rows = visible(root.querySelectorAll('.nav-content .row'));
    const inset = visible(root.querySelectorAll('.safe-inset > *'));
    return {
      scrollable: scroller.scrollHeight - scroller.clientHeight, offset: scroller.scrollTop, view,
      nav: box(bars[bars.length - 1]),
      tab: sheet ? null : box(root.querySelector('.tab-bar')),
      card: box(visible(root.querySelectorAll('[data-id="monthSummary"]'))[0]),
      floating: inset.length ? Math.min(...inset.map((el) => el.getBoundingClientRect().top)) : null,
      lastRow: box(rows[rows.length - 1]),
    };
  });
}

// Throws unless, at the top, the middle and the end of the screen on top, its title bar stands at
// the top of its view, the tab bar (in the window) at the bottom, the month's summary card above
// the tab bar; and at the end its last row ends above all of them. Answers the boxes measured.
async function expectFrameHolds(what, { longerBy = 300 } = {}) {
  const first = await frameAt(0);
  expect(first.scrollable >= longerBy, `${what}: the screen is not longer than the window (${first.scrollable}px to scroll)`);
  const seen = [];
  for (const [where, to] of [['top', 0], ['middle', Math.round(first.scrollable / 2)], ['end', 'end']]) {
    const f = await frameAt(to);
    const at = `${what}, scrolled to its ${where} (${Math.round(f.offset)}px)`;
    seen.push({ where, nav: round(f.nav), tab: f.tab && round(f.tab), card: f.card && round(f.card) });
    expect(f.nav && Math.abs(f.nav.top - f.view.top) <= 1, `${at}: the title bar is not at the top: ${JSON.stringify(f)}`);
    let bottom = f.view.bottom;
    if (f.tab) {
      expect(Math.abs(f.tab.bottom - f.view.bottom) <= 1 && f.tab.top > f.view.bottom - 100,
        `${at}: the tab bar is not at the bottom of the window: ${JSON.stringify(f)}`);
      bottom = f.tab.top;
    }
    if (f.card) {
      expect(f.card.bottom <= bottom + 0.5 && f.card.top >= f.nav.bottom,
        `${at}: the summary card is not between the bars: ${JSON.stringify(f)}`);
      bottom = Math.min(bottom, f.floating);
    }
    if (where === 'end') {
      // The window scrolls by whole pixels, and rows are laid out in fractions of one: at its
      // end the list may stop short of its last fraction.
      expect(f.lastRow && f.lastRow.bottom < bottom + 1,
        `${at}: the last row ends under what stays in the window: ${JSON.stringify(f)}`);
    }
    await shot(`${what.replace(/\W+/g, '-')}-${where}`);
  }
  await frameAt(0);
  return seen;
}

// Back to the bills list at its top on a phone-sized window, whatever an earlier check left open.
async function reset() {
  await page.setViewportSize(phone);
  await page.keyboard.press('Escape');
  for (let i = 0; i < 6; i += 1) {
    const close = page.locator('.layer').last().locator('[data-id="close"]:visible');
    if ((await page.locator('.sheet').count()) > 0 && (await close.count()) > 0) await close.first().click();
    else if ((await page.locator('.sheet').count()) === 0 && (await page.locator('button.nav-back:visible').count()) > 0) await back();
    else break;
    await settle(page);
  }
  await tab('Bills').click();
  await page.locator('[data-id="billRow"]:visible').first().waitFor();
  await page.evaluate(() => window.scrollTo(0, 0));
  // The rows at the top are built once the page asks for them: until then the rows drawn are
  // those where the list was left, and a check that looks for the first row would scroll there.
  await settle(page);
  await page.mouse.move(5, phone.height - 5);
}

// The offset of the window's screen once a render has settled.
const settled = async () => {
  await settle(page);
  return page.evaluate(() => window.scrollY);
};

// Where the menu just opened from `trigger` stands against the app's column and the trigger.
async function menuAgainstColumn(trigger) {
  await page.locator('.menu-popup:not([hidden]):visible').first().waitFor();
  return trigger.evaluate((button) => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
    const popup = [...document.querySelectorAll('.menu-popup:not([hidden])')].pop();
    return { column: box(document.getElementById('app')), trigger: box(button), menu: box(popup) };
  });
}

try {
  const app = startSeeded({ program: options.program, seed: options.seed, work, bills: 100 });
  runs.push(app);
  await page.setViewportSize(phone);
  await page.goto(await app.url);
  await page.locator('[data-id="billRow"]').first().waitFor();
  // The pointer rests on the tab bar, over no row.
  await page.mouse.move(5, phone.height - 5);

  await check('the title bar and the tab bar stay in the window at every scroll position of every screen', async () => {
    const measured = {};
    measured.bills = await expectFrameHolds('bills list');
    await tab('Forecast').click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    measured.forecast = await expectFrameHolds('forecast');
    // January's bills make a screen longer than the window; its summary floats above the tab bar.
    await byId('monthRow').click();
    await byId('monthSummary').waitFor();
    measured.month = await expectFrameHolds('month screen');
    // The month's checklist: a sheet whose title bar stays at its top.
    await byId('monthSummary').click();
    await byId('unpaidBill').waitFor();
    measured.checklist = await expectFrameHolds('checklist sheet');
    await page.locator('.sheet [data-id="close"]:visible').last().click();
    await noSheets();
    await back();
    // A bill's details, pushed on the bills list, with every optional row shown.
    await tab('Bills').click();
    await page.locator('[data-id="billRow"]:visible').first().click();
    await byId('updateBill').waitFor();
    for (const toggle of ['connectBankAccount', 'connectNote', 'connectCategory']) {
      const box = page.locator(`[data-id="${toggle}"] input[type="checkbox"]:visible`);
      if (!(await box.isChecked())) await box.click();
    }
    await byId('createBankAccount').waitFor();
    // The form is shorter than a phone's window: a shorter one makes it scroll.
    await page.setViewportSize({ width: phone.width, height: 600 });
    measured.details = await expectFrameHolds('bill details', { longerBy: 100 });
    await page.setViewportSize(phone);
    await back();
    await byId('updateBill').waitFor({ state: 'detached' });
    console.log(`  bars measured: ${JSON.stringify(measured)}`);
  });

  await check('a tab opens at its own top or where it was left, a pushed screen at its top', async () => {
    await reset();
    // Far enough to tell from the top, short of the end of a list whose rows below are not
    // yet drawn (they count at an estimated height until then).
    await page.evaluate(() => window.scrollTo(0, 500));
    const billsLeft = await settled();
    expect(billsLeft >= 450, `the bills list did not scroll (${billsLeft})`);
    const billsTop = await rowAtTop();
    await tab('Forecast').click();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    const forecastOpened = await settled();
    const picker = await byId('forecastPicker').boundingBox();
    expect(forecastOpened === 0 && picker.y >= 44, `the forecast opened at ${forecastOpened}px, its picker at ${JSON.stringify(picker)}`);
    await page.evaluate(() => window.scrollTo(0, 250));
    await settled();
    await tab('Bills').click();
    await page.locator('[data-id="billRow"]:visible').first().waitFor();
    await settled();
    // The rows above are built again, and may be measured otherwise: the same row is at the top.
    const billsAgain = await rowAtTop();
    expect(billsAgain.name === billsTop.name && Math.abs(billsAgain.top - billsTop.top) <= 2,
      `the bills list came back with ${JSON.stringify(billsAgain)} at its top, left with ${JSON.stringify(billsTop)}`);
    await tab('Forecast').click();
    const forecastAgain = await settled();
    expect(Math.abs(forecastAgain - 250) <= 2, `the forecast came back at ${forecastAgain}px, left at 250px`);
    // December, at the end of the year, opens at its own top; Back returns to the year as it was.
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    const december = page.locator('[data-id="monthRow"]:visible').last();
    const yearLeft = await settled();
    await december.click();
    await byId('monthSummary').waitFor();
    const monthOpened = await settled();
    const title = await page.locator('.large-title:visible').last().boundingBox();
    expect(monthOpened === 0 && title.y >= 44, `December opened at ${monthOpened}px, its title at ${JSON.stringify(title)}`);
    await shot('month-opened');
    await back();
    await page.locator('[data-id="monthRow"]:visible').first().waitFor();
    const yearAgain = await settled();
    expect(Math.abs(yearAgain - yearLeft) <= 2, `Back showed the year at ${yearAgain}px, left at ${yearLeft}px`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await tab('Bills').click();
    await page.evaluate(() => window.scrollTo(0, 0));
  });

  await check('a long list comes back with the row the user left at its top, on a phone and at desktop width', async () => {
    const bad = [];
    for (const [size, depths] of [[phone, [3067, 1491]], [desktop, [1491, 2946]]]) {
      await reset();
      await page.setViewportSize(size);
      for (const depth of depths) {
        await page.evaluate((y) => window.scrollTo(0, y), depth);
        await settled();
        const left = await rowAtTop();
        await tab('Forecast').click();
        await page.locator('[data-id="monthRow"]:visible').first().waitFor();
        await settled();
        await tab('Bills').click();
        await page.locator('[data-id="billRow"]:visible').first().waitFor();
        await settled();
        const again = await rowAtTop();
        const where = `at ${size.width}x${size.height}, left at ${Math.round(left.offset)}px with "${left.name}" at ${Math.round(left.top)}px, ` +
          `back at ${Math.round(again.offset)}px with "${again.name}" at ${Math.round(again.top)}px`;
        console.log(`  ${where}`);
        if (left.offset < depth / 2) bad.push(`${where}: the list did not scroll to ${depth}px`);
        if (again.name !== left.name || Math.abs(again.top - left.top) > left.height / 2) bad.push(where);
      }
      await shot(`bills-back-${size.width}`);
    }
    await page.setViewportSize(phone);
    expect(bad.length === 0, `another row is at the top when the bills come back:\n${bad.join('\n')}`);
  });

  await check('a toast floats over a pushed screen and over a sheet: nothing under it moves', async () => {
    await reset();
    const fieldTop = () => field('billName').evaluate((el) => el.getBoundingClientRect().top);
    const toastBox = () => byId('toast').evaluate((el) => {
      const r = el.getBoundingClientRect();
      const bars = [...document.querySelectorAll('.nav-bar')].filter((b) => b.getBoundingClientRect().height > 0);
      return { top: r.top, bottom: r.bottom, barBottom: bars[bars.length - 1].getBoundingClientRect().bottom };
    });
    const cases = [
      ['bill details', async () => {
        await page.locator('[data-id="billRow"]:visible').first().click();
        await byId('updateBill').waitFor();
        await field('billCost').fill('12.5');
      }, 'updateBill'],
      ['new-bill editor', async () => {
        await byId('addBill').click();
        await field('billName').fill('Toasted');
        await field('billCost').fill('3');
      }, 'saveBill'],
    ];
    const moved = [];
    for (const [what, open, save] of cases) {
      await open();
      await settle(page);
      const before = await fieldTop();
      await byId(save).click();
      await byId('toast').waitFor();
      await settle(page);
      const during = await fieldTop();
      const toast = await toastBox();
      console.log(`  ${what}: the Name field at ${before}px before the toast, ${during}px while it shows; toast ${JSON.stringify(round(toast))}`);
      if (Math.abs(during - before) > 0.5) moved.push(`${what}: the Name field moved from ${before} to ${during}px`);
      if (toast.top < toast.barBottom - 1) moved.push(`${what}: the toast is under the title bar ${JSON.stringify(toast)}`);
      await shot(`toast-${what.replace(/\W+/g, '-')}`);
      // The toast hides itself after its time.
      await byId('toast').waitFor({ state: 'detached' });
      if (what === 'bill details') await back();
      else {
        await page.locator('.sheet [data-id="close"]:visible').last().click();
        await noSheets();
      }
    }
    expect(moved.length === 0, moved.join('\n'));
  });

  await check('every menu opens inside the app column at its trigger, on a phone and at desktop width', async () => {
    await reset();
    const bad = [];
    for (const size of [desktop, phone]) {
      await page.setViewportSize(size);
      await page.mouse.move(1, 1);
      const menus = [
        ['profile menu', () => page.locator('[data-id="profileMenu"] > .menu-button:visible').first()],
        ['sort menu', () => page.locator('[data-id="sortMenu"] > .menu-button:visible').first()],
        ['row actions', async () => {
          await page.locator('[data-id="billRow"]:visible').first().hover();
          // The row's actions button sits beside the row's own button, in the same row.
          return page.locator('.row', { has: page.locator('[data-id="billRow"]:visible') }).first().locator('.row-more');
        }],
      ];
      for (const [what, find] of menus) {
        const trigger = await find();
        await trigger.click();
        const at = await menuAgainstColumn(trigger);
        const where = `${what} at ${size.width}x${size.height}: ${JSON.stringify(Object.fromEntries(Object.entries(at).map(([k, v]) => [k, round(v)])))}`;
        console.log(`  ${where}`);
        if (at.menu.left < at.column.left - 0.5 || at.menu.right > at.column.right + 0.5) bad.push(`${where}: the menu reaches out of the column`);
        const besideX = Math.abs(at.menu.left - at.trigger.left) <= 1 || Math.abs(at.menu.right - at.trigger.right) <= 1;
        const besideY = Math.abs(at.menu.top - at.trigger.bottom - 4) <= 1 || Math.abs(at.trigger.top - at.menu.bottom - 4) <= 1;
        if (!besideX || !besideY) bad.push(`${where}: the menu does not open at its trigger`);
        if (size === desktop) await shot(`menu-${what.replace(/\W+/g, '-')}-desktop`);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('.menu-popup:not([hidden])'));
      }
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('every item of a row\'s menu opened near the bottom of the window can be tapped, above the tab bar', async () => {
    const bad = [];
    for (const size of [phone, desktop]) {
      await reset();
      await page.setViewportSize(size);
      await settle(page);
      // The row whose menu opens, by its key: the list's last row with the window at its end,
      // or a row of the middle of the list with the window scrolled to put its actions button
      // `above` px above the tab bar.
      const places = [...[40, 100, 160, 220].map((above) => [`a row ${above}px above the tab bar`, above]), ['the last row', 'end']];
      for (const [where, above] of places) {
        const hostOf = (key) => page.locator(`.row[data-key="${key}"] .actions-host`).first();
        let key;
        if (above === 'end') {
          await settle(page, { toEnd: true });
          key = await page.evaluate(() => [...document.querySelectorAll('.row[data-key]')]
            .filter((row) => row.querySelector('.actions-host > .row-menu') && row.getBoundingClientRect().height > 0).pop().dataset.key);
        } else {
          await page.evaluate(() => window.scrollTo(0, window.innerHeight));
          await settle(page);
          key = await page.evaluate(() => [...document.querySelectorAll('.row[data-key]')]
            .find((row) => row.querySelector('.actions-host > .row-menu') && row.getBoundingClientRect().top > window.innerHeight / 3).dataset.key);
          // Twice: the rows that come into view as it scrolls are built at their own height.
          for (let i = 0; i < 2; i += 1) {
            await hostOf(key).evaluate((host, px) => {
              const box = host.getBoundingClientRect();
              window.scrollBy(0, (box.top + box.bottom) / 2 - (document.querySelector('.tab-bar').getBoundingClientRect().top - px));
            }, above);
            await settle(page);
          }
        }
        const host = hostOf(key);
        for (const how of ['its actions button', 'a right click']) {
          if (how === 'a right click') {
            // Low on the row, where it shows above the tab bar.
            const box = await host.boundingBox();
            const tabTop = await page.evaluate(() => document.querySelector('.tab-bar').getBoundingClientRect().top);
            await page.mouse.click(box.x + box.width / 3, Math.min(box.y + box.height, tabTop) - 4, { button: 'right' });
          } else {
            await host.hover();
            await host.locator('.row-more').click();
          }
          await page.locator('.menu-popup:not([hidden]) .menu-item').first().waitFor();
          const items = await page.evaluate(() => {
            const bars = [...document.querySelectorAll('.nav-bar, .tab-bar')].filter((b) => b.getBoundingClientRect().height > 0);
            const navBottom = Math.max(0, ...bars.filter((b) => b.classList.contains('nav-bar')).map((b) => b.getBoundingClientRect().bottom));
            const tabTop = document.querySelector('.tab-bar').getBoundingClientRect().top;
            return [...document.querySelector('.menu-popup:not([hidden])').querySelectorAll('.menu-item')].map((item) => {
              const r = item.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              return {
                name: item.textContent.trim(), top: Math.round(r.top), bottom: Math.round(r.bottom), navBottom, tabTop,
                tapped: Boolean(hit && item.contains(hit)), under: hit && !item.contains(hit) ? hit.className : '',
              };
            });
          });
          const at = `${size.width}x${size.height}, the menu of ${where} opened by ${how}`;
          console.log(`  ${at}: ${items.map((i) => `${i.name} ${i.top}-${i.bottom}${i.tapped ? '' : ` under ${i.under}`}`).join(', ')}`);
          for (const item of items) {
            if (!item.tapped || item.top < item.navBottom - 0.5 || item.bottom > item.tabTop + 0.5) {
              bad.push(`${at}: "${item.name}" cannot be tapped: ${JSON.stringify(item)}`);
            }
          }
          if (above === 'end' && size === phone && how === 'a right click') {
            await shot('row-menu-at-the-end');
            // A tap on Delete reaches it: the question whether to delete the bill comes.
            await page.locator('.menu-popup:not([hidden]) .menu-item', { hasText: 'Delete' }).click();
            await settle(page);
            if (!(await byId('confirmDelete').count())) bad.push(`${at}: a tap on Delete did not ask whether to delete the bill`);
            await page.keyboard.press('Escape');
            await settle(page);
          } else {
            await page.keyboard.press('Escape');
          }
          await page.waitForFunction(() => !document.querySelector('.menu-popup:not([hidden])'));
          await page.mouse.move(5, size.height - 5);
        }
      }
    }
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('a row\'s actions button stands beside the row\'s cost and colour dot, not over them', async () => {
    await reset();
    const bad = [];
    const rows = [
      ['bill row', async () => page.locator('[data-id="billRow"]:visible').nth(1)],
      ['month card', async () => {
        await tab('Forecast').click();
        return page.locator('[data-id="monthRow"]:visible').first();
      }],
    ];
    for (const [what, find] of rows) {
      const row = await find();
      await row.hover();
      // The row makes room for its actions button.
      await row.evaluate((el) => Promise.all((el.querySelector('.actions-host') ?? el.closest('.actions-host'))
        .getAnimations({ subtree: true }).map((a) => a.finished)));
      const at = await row.evaluate((el) => {
        const host = el.querySelector('.actions-host') ?? el.closest('.actions-host');
        const button = host.querySelector('.row-more');
        const cost = [...host.querySelectorAll('.text')].find((t) => /^\$/.test(t.textContent.trim()));
        const range = document.createRange();
        // The words shown (a figure named for a screen reader shows only its own part).
        range.selectNodeContents(cost.querySelector(':scope > [aria-hidden="true"]') ?? cost);
        const box = (r) => ({ top: r.top, bottom: r.bottom, left: r.left, right: r.right });
        const dot = cost.nextElementSibling?.classList.contains('icon') ? cost.nextElementSibling : null;
        // The card's background fills the card, behind its words: what is drawn at the middle of
        // the cost is the cost.
        const card = cost.closest('.layered');
        const words = range.getBoundingClientRect();
        const atCost = document.elementFromPoint((words.left + words.right) / 2, (words.top + words.bottom) / 2);
        return {
          shown: getComputedStyle(button.querySelector('.icon')).visibility === 'visible' ? Number(getComputedStyle(button).opacity) : 0,
          button: box(button.getBoundingClientRect()),
          card: box(card.getBoundingClientRect()), fill: box(card.querySelector(':scope > .layer-background').getBoundingClientRect()),
          costOnTop: cost.contains(atCost),
          cost: box(range.getBoundingClientRect()), dot: dot && box(dot.getBoundingClientRect()),
          row: box(host.getBoundingClientRect()),
        };
      });
      const overlaps = (a, b) => b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      console.log(`  ${what}: ${JSON.stringify(Object.fromEntries(Object.entries(at).map(([k, v]) => [k, typeof v === 'object' && v ? round(v) : v])))}`);
      if (at.shown < 1) bad.push(`${what}: the actions button does not show on hover`);
      if (['top', 'bottom', 'left', 'right'].some((edge) => Math.abs(at.card[edge] - at.fill[edge]) > 0.5)) {
        bad.push(`${what}: the card's background does not fill the card ${JSON.stringify(at)}`);
      }
      if (!at.costOnTop) bad.push(`${what}: the cost is not drawn over the card's background`);
      if (overlaps(at.button, at.cost) || overlaps(at.button, at.dot)) bad.push(`${what}: the actions button covers the cost or its dot ${JSON.stringify(at)}`);
      if (at.button.right > at.row.right + 0.5) bad.push(`${what}: the actions button is outside its row ${JSON.stringify(at)}`);
      await shot(`row-actions-${what.replace(/\W+/g, '-')}`);
    }
    await page.mouse.move(5, phone.height - 5);
    await tab('Bills').click();
    expect(bad.length === 0, bad.join('\n'));
  });

  await check('the settings rows draw their icons in their 34×34 frames', async () => {
    await reset();
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await byId('settings').click();
    await page.locator('.sheet .label-icon').first().waitFor();
    // What is drawn of each icon: its coloured square, clipped to its rounded frame, and the
    // symbol on it.
    const icons = await page.$$eval('.sheet .label-icon', (els) => els.flatMap((el) => {
      const row = el.closest('.row').innerText.trim().slice(0, 24);
      return [['square', el.firstElementChild], ['symbol', el.querySelector('.icon')]].map(([part, drawn]) => {
        const r = drawn.getBoundingClientRect();
        return { row, part, width: r.width, height: r.height };
      });
    }));
    console.log(`  settings icons: ${JSON.stringify(icons)}`);
    await shot('settings');
    const bad = icons.filter((i) => Math.abs(i.width - 34) > 0.5 || Math.abs(i.height - 34) > 0.5);
    expect(icons.length === 8 && bad.length === 0, `icons not drawn 34×34: ${JSON.stringify(bad)} of ${icons.length}`);
    await page.locator('.sheet [data-id="close"]').click();
    await noSheets();
  });

  await check('the colour picker marks the chosen colour with a centred dot and reads it as checked', async () => {
    await reset();
    await page.locator('[data-id="profileMenu"] > .menu-button').click();
    await byId('editProfile').click();
    await page.locator('.sheet [data-id^="swatch."]').first().waitFor();
    const marks = () => page.$$eval('.sheet [data-id^="swatch."]', (swatches) => swatches.map((s) => {
      const dot = s.querySelector('.layer-overlay .shape');
      const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height }; };
      return { id: s.dataset.id, role: s.getAttribute('role'), checked: s.getAttribute('aria-checked'),
               swatch: box(s.querySelector('.shape')), dot: dot && box(dot) };
    }));
    const expectMark = async (id) => {
      // Once the tap on the swatch (if any) is answered.
      await settle(page);
      const all = await marks();
      const chosen = all.filter((m) => m.dot);
      expect(chosen.length === 1 && chosen[0].id === id, `dots drawn on ${JSON.stringify(chosen.map((m) => m.id))}, ${id} chosen`);
      const { dot, swatch } = chosen[0];
      console.log(`  ${id}: dot ${JSON.stringify(round(dot))} on swatch ${JSON.stringify(round(swatch))}`);
      expect(Math.abs(dot.width - 6) <= 0.5 && Math.abs(dot.height - 6) <= 0.5, `the dot is drawn ${dot.width}×${dot.height}`);
      expect(Math.abs(dot.x - swatch.x) <= 0.5 && Math.abs(dot.y - swatch.y) <= 0.5, `the dot is not centred: ${JSON.stringify(chosen[0])}`);
      const states = all.map((m) => `${m.id}:${m.role}:${m.checked}`);
      expect(all.every((m) => m.role === 'radio' && m.checked === String(m.id === id)), `checked states: ${states.join(' ')}`);
    };
    const first = (await marks()).find((m) => m.dot);
    expect(first, 'no colour is marked as chosen');
    await expectMark(first.id);
    const other = first.id === 'swatch.appleTeal' ? 'swatch.appleBlue' : 'swatch.appleTeal';
    await page.locator(`.sheet [data-id="${other}"]`).click();
    await expectMark(other);
    const tree = await page.locator('.sheet').last().ariaSnapshot();
    const name = other === 'swatch.appleTeal' ? 'Teal' : 'Blue';
    expect(/- radiogroup/.test(tree) && tree.includes(`- radio "${name}" [checked]`),
      `the chosen colour is not read out as checked in its group:\n${tree}`);
    await shot('colour-picker');
    await page.locator('.sheet').last().locator('[data-id="close"]').first().click();
    await noSheets();
  });

  await check('the forecast\'s picker stands 9 px in from the column\'s edges', async () => {
    await reset();
    const bad = [];
    for (const size of [phone, desktop]) {
      await page.setViewportSize(size);
      await tab('Forecast').click();
      const at = await byId('forecastPicker').evaluate((el) => {
        const r = el.getBoundingClientRect();
        const column = document.getElementById('app').getBoundingClientRect();
        return { leading: r.left - column.left, trailing: column.right - r.right, fill: getComputedStyle(el).backgroundColor };
      });
      console.log(`  picker at ${size.width}px: ${JSON.stringify(at)}`);
      if (Math.abs(at.leading - 9) > 0.5 || Math.abs(at.trailing - 9) > 0.5) bad.push(`at ${size.width}px: ${JSON.stringify(at)}`);
      await shot(`forecast-picker-${size.width}`);
    }
    await page.setViewportSize(phone);
    expect(bad.length === 0, `the picker's track does not stand 9 px in: ${bad.join('; ')}`);
  });
} catch (error) {
  failSetup(error);
} finally {
  await finish({ context, work, runs, outDir });
}
