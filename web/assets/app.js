// The page's client: posts taps and typing to the app, applies each new render in place, and
// listens for renders the app pushes by itself (a toast that clears itself).
//
// The page never decides anything: every control carries its action id ("data-action"), and
// the app answers each post with the new render: usually a patch naming the elements that
// change (server.h, pagePatch), applied to them in place; a whole render is merged into the page
// with morphdom, keyed by each view's identity ("data-key"). Either way focus, caret, scroll
// positions and open menus survive. A text field's text is the page's from the user's edit until
// the program has acknowledged it: no render writes over it meanwhile, and every post that acts
// carries it (see "Texts the page owns").
(() => {
  'use strict';

  const token = document.querySelector('meta[name="brivel-token"]').content;
  let version = Number(document.querySelector('meta[name="brivel-version"]').content) || 0;
  // This page's own id and the number of its latest action: the app runs each numbered action
  // once, however often it is sent.
  const pageId = [...crypto.getRandomValues(new Uint8Array(12))].map((b) => b.toString(16).padStart(2, '0')).join('');
  let lastSeq = 0;
  const app = document.getElementById('app');
  const statusLine = document.getElementById('status');
  const meta = (name) => document.querySelector(`meta[name="${name}"]`)?.content;
  // The longest text a field without a limit of its own keeps, and the most one post may carry:
  // text is cut to them here, where the user sees it, and the app cuts it again.
  const textLimit = Number(meta('brivel-text-limit')) || 10000;
  const bodyLimit = Number(meta('brivel-body-limit')) || 65536;

  // ----- Status line -----

  // A lasting status (what the user must know about their own typing) is not cleared by the
  // next answer, only once the user has typed or tapped again. A kept one (what the user typed
  // and was not entered) stays, above the others, until the user dismisses it.
  let lastingStatus = false;
  let statusText = '';
  let keptStatus = '';
  // Once Brivel cannot be reached any more, what the user must do: said above everything else,
  // for good.
  let stoppedText = '';
  const statusWords = document.createElement('span');
  statusWords.className = 'status-text';
  const dismissStatus = document.createElement('button');
  dismissStatus.type = 'button';
  dismissStatus.className = 'status-dismiss';
  dismissStatus.textContent = 'Dismiss';
  dismissStatus.addEventListener('click', () => {
    keptStatus = '';
    drawStatus();
  });
  statusLine.replaceChildren(statusWords);
  function showStatus(text, { lasting = false } = {}) {
    if (text === '' && lastingStatus) return;
    lastingStatus = lasting && text !== '';
    statusText = text;
    drawStatus();
  }
  function keepStatus(text) {
    keptStatus = keptStatus ? `${keptStatus} ${text}` : text;
    if (statusText && text.includes(statusText)) statusText = '';
    drawStatus();
  }
  // The status line says that Brivel has stopped, what is kept, the latest status, then what
  // typing waits for an answer (typing.heldText()).
  function drawStatus() {
    const text = [stoppedText, keptStatus, statusText, typing.heldText()].filter(Boolean).join(' ');
    if (statusWords.textContent !== text) statusWords.textContent = text;
    if (keptStatus && !dismissStatus.isConnected) statusLine.append(dismissStatus);
    else if (!keptStatus) dismissStatus.remove();
    statusLine.classList.toggle('visible', text !== '');
    statusLine.classList.toggle('kept', keptStatus !== '');
  }
  for (const type of ['keydown', 'pointerdown']) {
    document.addEventListener(type, () => { lastingStatus = false; }, { capture: true, passive: true });
  }

  // ----- Cutting text -----

  const graphemes = typeof Intl !== 'undefined' && Intl.Segmenter
    ? (text) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment)
    : (text) => Array.from(text);
  const encoder = new TextEncoder();

  // `text` cut to `limit` user-perceived characters and to what fits in one post, with how many
  // characters were kept.
  function cutText(text, limit) {
    // Room for the rest of the post: its id, page and numbers.
    const budget = bodyLimit - 2048;
    if (text.length <= limit && encoder.encode(JSON.stringify(text)).length <= budget) return { text, cut: false };
    let kept = '';
    let count = 0;
    let size = 2;
    for (const piece of graphemes(text)) {
      if (count >= limit) break;
      const bytes = encoder.encode(JSON.stringify(piece)).length - 2;
      if (size + bytes > budget) break;
      kept += piece;
      count += 1;
      size += bytes;
    }
    return { text: kept, cut: kept !== text, count };
  }

  // ----- Posting actions -----

  // When the user last did something or a render was last applied: work the page may do at any
  // time waits until it has been still for a while (readDrawings).
  let lastStir = performance.now();
  const stirred = () => { lastStir = performance.now(); };
  for (const type of ['pointerdown', 'keydown', 'wheel', 'touchstart', 'input']) {
    window.addEventListener(type, stirred, { capture: true, passive: true });
  }

  const queue = [];
  let inFlight = null;
  // How many actions went into the queue, and how many of them were answered (or given up on):
  // keys typed after an action wait for its answer (typing on after Return or a tap, below).
  let posted = 0;
  let answered = 0;

  // What is typed while Return or a tap waits for its answer (typing_ahead.js).
  const typing = window.brivelTypingAhead({
    app,
    scope: () => topLayer() || app,
    tabbable: (scope) => tabbable(scope),
    post: (action) => post(action),
    posted: () => posted,
    answered: () => answered,
    caughtUp: () => !resyncing,
    focusMoves: () => focusMoves,
    showAnsweredTexts: () => showAnsweredTexts(),
    isTextField,
    graphemes,
    redrawStatus: () => drawStatus(),
    keepStatus,
  });
  const tap = (control, event) => typing.tap(control, event);

  // How often the user has moved the focus (the page's own moves, and an input method's, do not
  // count): an answer does not take the focus from where the user put it after the post it
  // answers was made ("focusAt", the count then; a press held and posted later keeps its own).
  let focusMoves = 0;

  // ----- Texts the page owns -----

  // The page owns a text field's text from the user's edit of it until the program has
  // acknowledged that text (answered a post that carried it): no render writes over it
  // meanwhile, and every post but a text set or a scroll carries it ("texts"), so that the
  // program takes it before the post acts and a Save acts on what the fields showed, whichever
  // posts before it went through. A text names the render it was typed over ("since": the
  // version whose text the field showed when the edit began); the program refuses a text for a
  // field it has written itself since then (a form a save emptied), and the page gives the field
  // up to the program's text and says what was not entered. A post whose answer did not come
  // acknowledges nothing: its texts go again with the next one.
  // By action id: { edit: the stamp of the latest edit, acked: of the latest acknowledged, since }.
  const owned = new Map();
  let edits = 0;
  function ownership(id) {
    let state = owned.get(id);
    if (!state) owned.set(id, state = { edit: 0, acked: 0, since: version });
    return state;
  }
  const owns = (id) => {
    const state = owned.get(id);
    return Boolean(state && state.edit > state.acked);
  };

  // Whether the text shown in the field of action `id` is the page's own (or an input method is
  // composing a word there while typing is held: its text is not posted until the word is in).
  const isPendingText = (id) => owns(id) || typing.composingIn(id);

  // Takes an edit of the field of action `id`, typed over the render it shows, or over the one
  // the page's text there was typed over already.
  function edited(id) {
    const state = ownership(id);
    if (state.edit <= state.acked) state.since = version;
    state.edit = ++edits;
    return state;
  }

  // The texts the page owns: what a post made now carries.
  function ownedTexts() {
    const texts = [];
    if (owned.size === 0) return texts;
    const seen = new Set();
    for (const field of app.querySelectorAll('input[data-action], textarea[data-action]')) {
      const id = field.dataset.action;
      if (seen.has(id) || !owns(id) || !isTextField(field) || typing.composingHeld(field)) continue;
      seen.add(id);
      const { edit, since } = owned.get(id);
      texts.push({ id, value: field.value, edit, since });
    }
    return texts;
  }

  // A field gone from the page (its sheet closed, its screen left) leaves nothing to own: a text
  // the program never took goes with the field the user closed over it, and a field of the same
  // id shown again (the editor opened anew) shows the program's text.
  function forgetGoneFields() {
    if (owned.size === 0) return;
    const shown = new Set([...app.querySelectorAll('input[data-action], textarea[data-action]')].map((f) => f.dataset.action));
    for (const id of owned.keys()) {
      if (!shown.has(id)) owned.delete(id);
    }
  }

  // The program answered `action`: the texts it carried are the program's, unless typed since.
  function acknowledge(action) {
    for (const text of [action, ...action.sent]) {
      if (!text.edit) continue;
      const state = ownership(text.id);
      state.acked = Math.max(state.acked, text.edit);
    }
  }

  // The program refused the texts of fields `ids` that `action` carried: each field shows the
  // program's text again, and what it held is said until dismissed.
  function giveUp(action, ids) {
    const texts = [];
    for (const id of ids) {
      const state = ownership(id);
      const field = app.querySelector(`input[data-action="${CSS.escape(id)}"], textarea[data-action="${CSS.escape(id)}"]`);
      const sent = [action, ...action.sent].find((t) => t.id === id && typeof t.value === 'string');
      const text = owns(id) && field ? field.value : sent && sent.value;
      if (text) texts.push(`"${text}"`);
      state.acked = state.edit;
    }
    if (texts.length) {
      keepStatus(`What you typed, ${texts.join(', ')}, was not entered here: the screen had changed meanwhile. Type it again if it is still wanted.`);
    }
  }

  // A press on a button takes focus off the text field that had it before the button is tapped.
  // Reported at once, that would hold the tap until its answer came (the page posts one action
  // at a time): a field's leaving reported while a pointer is down waits, and goes with the next
  // post, which the press's own action is. Whatever follows a press ends it (the pointer lifted
  // or cancelled, a drag, a click, a key, an input, a change, the window left), and what waits is
  // then posted: no report waits on a press that does not end, whatever input comes without
  // pointer events.
  let pressing = false;
  const heldReports = [];
  const leavesField = (a) => a && a.event === 'focus' && a.value === false;
  for (const type of ['pointerdown', 'mousedown']) {
    window.addEventListener(type, () => { pressing = true; }, { capture: true, passive: true });
  }
  const pressEnded = () => {
    pressing = false;
    // A click in the release's own task carries what waits with its tap; else it goes alone.
    if (heldReports.length) setTimeout(sendHeldReports);
  };
  for (const type of ['pointerup', 'pointercancel', 'mouseup', 'dragstart', 'click', 'keydown', 'input', 'change', 'contextmenu']) {
    window.addEventListener(type, pressEnded, { capture: true, passive: true });
  }
  // The window itself losing focus (not a field of it) ends a press it will not see released.
  window.addEventListener('blur', (event) => { if (event.target === window) pressEnded(); });
  function sendHeldReports() {
    if (!pressing && heldReports.length) post(heldReports.pop());
  }
  // The reports a post (queued or in flight) or the press carries: the one it makes, and those
  // that go before it.
  const reports = (a) => (a ? [...(a.before || []), a] : []);

  // Queues `action` to be posted; false when it is not posted (a second tap on a control whose
  // first tap is unanswered).
  function post(action) {
    // A second tap on a control whose first tap is still unanswered (a double click on a button
    // that opens a sheet) is dropped: it would close what the first one opens.
    const sameTap = (a) => a && a.id === action.id && a.event === 'tap';
    if (action.event === 'tap' && (sameTap(inFlight) || queue.some(sameTap))) return false;
    if (pressing && leavesField(action)) {
      heldReports.push(action);
      return true;
    }
    const isText = action.event === 'set' && typeof action.value === 'string';
    if (!isText && action.event !== 'scroll') action.texts = ownedTexts();
    if (action.focusAt === undefined) action.focusAt = focusMoves;
    if (heldReports.length) action = { ...action, before: heldReports.splice(0) };
    if ((isText || action.event === 'scroll') && !action.before) {
      // Typing and scrolling are coalesced: only the latest text of a field, or the latest
      // row of a list, waits in the queue (with the reports that go before the one it replaces),
      // unless a post of another kind waits behind it: what is typed after a press goes after it.
      const waiting = queue.findIndex((a) => a.id === action.id && a.event === action.event);
      if (waiting >= 0 && queue.slice(waiting + 1).every((a) => a.event === 'set' || a.event === 'scroll')) {
        queue[waiting] = { ...action, before: queue[waiting].before };
        return true;
      }
    }
    queue.push(action);
    posted += 1;
    pump();
    return true;
  }

  // A busy app (503) gets the same action again a few times; the app runs it at most once.
  const retryDelays = [250, 750, 2000];

  async function pump() {
    if (inFlight || queue.length === 0) return;
    inFlight = queue.shift();
    // The texts it carries that the program has not taken since it was made (a post before it
    // may have carried them), fixed now for every attempt; a text set the program has taken or
    // refused since goes no more.
    inFlight.sent = (inFlight.texts || []).filter((t) => t.edit > ownership(t.id).acked);
    if (inFlight.edit && ownership(inFlight.id).acked >= inFlight.edit) {
      inFlight = null;
      answered += 1;
      typing.releaseWhenAnswered();
      pump();
      return;
    }
    const seq = ++lastSeq;
    let answer = null;
    let lost = false;  // an answer that may have carried a new render did not arrive
    let failedSave = null;
    let failed = null;  // why the action did not go through
    const fail = (text) => {
      failed = text;
      showStatus(text);
    };
    try {
      let response;
      const { id, event, value, rows, before, since, sent } = inFlight;
      const texts = sent.length ? sent.map((t) => ({ id: t.id, value: t.value, since: t.since })) : undefined;
      for (let attempt = 0; ; attempt += 1) {
        response = await fetch('/action', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Brivel-Token': token },
          body: JSON.stringify({ id, event, value, rows, before, since, texts, base: version, page: pageId, seq }),
        });
        if (response.status !== 503 || attempt >= retryDelays.length) break;
        await new Promise((resolve) => setTimeout(resolve, retryDelays[attempt]));
      }
      const body = await response.json().catch(() => null);
      if (response.ok) {
        answer = body;
        lost = !body;
        acknowledge(inFlight);
        showStatus(inFlight.notice || '');
      } else if (response.status === 409 && body && body.render) {
        answer = body.render;  // the page was stale; catch up
        failed = 'That did not go through: the screen had changed meanwhile.';
        const textSet = inFlight.edit !== undefined;
        // Texts the program would not take, or a text for a field gone, are said by what they were.
        const refused = Array.isArray(body.refused) ? body.refused : textSet ? [inFlight.id] : [];
        giveUp(inFlight, refused);
        // Said for what the user did; a focus or scroll report of a control gone says nothing.
        if (!['focus', 'scroll'].includes(inFlight.event) && !textSet) showStatus(failed, { lasting: true });
      } else if (response.status === 500 && body && body.render) {
        // The action ran but could not be saved: the render carries the lasting notice, which
        // says so above the screens (the status line says it only while none is shown).
        answer = body.render;
        acknowledge(inFlight);
        failedSave = body.error || 'Your change could not be saved.';
      } else if (response.status === 403) {
        fail('Brivel was restarted. Open the address it printed when it started.');
        probeProgram();
      } else if (response.status === 413) {
        fail((body && body.error) || 'This is too much to send at once. Shorten the text and try again.');
      } else {
        fail((body && body.error) || 'The action failed.');
        // The action may have run after all; its render does not come on the event stream.
        if (response.status === 503) lost = true;
      }
    } catch (error) {
      fail('Brivel is not reachable.');
      lost = true;
      probeProgram();
    }
    const { focusAt } = inFlight;
    const tapped = inFlight.event === 'tap';
    inFlight = null;
    try {
      if (answer) apply(answer, true, tapped, focusAt);
      else if (lost) resync();
      if (failedSave) showStatus(app.querySelector('.data-notice') ? '' : failedSave);
    } finally {
      // Keys held behind an action that did not go through are not typed where it left focus.
      if (failed) typing.failed(answered, failed);
      answered += 1;
      typing.releaseWhenAnswered();
      pump();
    }
  }

  // ----- Applying renders -----

  function isTextField(el) {
    return (el.tagName === 'INPUT' && (el.type === 'text' || el.type === 'search')) || el.tagName === 'TEXTAREA';
  }

  // Text fields whose render was held back while their typing was unanswered, with that text.
  const renderedText = new Map();

  // The text a field's markup gives it (a text area's is its content).
  const markupText = (el) => (el.tagName === 'TEXTAREA' ? el.textContent : (el.getAttribute('value') || ''));

  // A render reached a field without a merge (its markup was equal, or only its text changed):
  // while its typing waits, that render's text is the one held back; once the typing is answered,
  // an earlier held-back text is older than what the field shows and must not come back.
  function heldBack(field, text) {
    if (field.dataset.action && isPendingText(field.dataset.action)) renderedText.set(field, text);
    else renderedText.delete(field);
  }

  function keepClientState(from, to) {
    if (isTextField(from)) renderedText.delete(from);
    // Open menus, swiped rows and scrolled-to targets belong to the page, not to the app.
    if (from.classList.contains('menu-popup')) {
      to.hidden = from.hidden;
      to.setAttribute('style', from.getAttribute('style') || '');
    }
    if (from.classList.contains('menu-button')) to.setAttribute('aria-expanded', from.getAttribute('aria-expanded'));
    if (from.hasAttribute('data-swiped')) to.setAttribute('data-swiped', from.getAttribute('data-swiped'));
    if (from.hasAttribute('data-scrolled-to')) to.setAttribute('data-scrolled-to', from.getAttribute('data-scrolled-to'));
    if (from.classList.contains('actions-host') && from.style.getPropertyValue('--swipe')) {
      to.style.setProperty('--swipe', from.style.getPropertyValue('--swipe'));
    }
    if (from.classList.contains('sheet') && from.style.getPropertyValue('--kept-h')) {
      to.style.setProperty('--kept-h', from.style.getPropertyValue('--kept-h'));
    }
    if (isTextField(from) && from.dataset.action && isPendingText(from.dataset.action)) {
      // Typing not answered yet: what is on screen is newer than this render. What the render
      // says shows once the typing is answered (the app may have cut it).
      renderedText.set(from, markupText(to));
      to.value = from.value;
      if (to.tagName === 'TEXTAREA') to.textContent = from.value;
      else to.setAttribute('value', from.value);
    }
  }

  // Brings a control's live value (which the user changes without touching its attributes) in
  // line with the render, unless the user's typing there is not answered yet.
  function syncControl(from, to) {
    if (isTextField(from)) {
      if (from.dataset.action && isPendingText(from.dataset.action)) return;
      const value = markupText(to);
      if (from.value !== value) from.value = value;
    } else if (from.tagName === 'INPUT' && from.type === 'checkbox') {
      from.checked = to.hasAttribute('checked');
    } else if (from.tagName === 'SELECT') {
      const chosen = to.querySelector('option[selected]');
      if (chosen && from.value !== chosen.value) from.value = chosen.value;
    }
  }

  // Parses HTML into nodes (a fragment).
  function fragment(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
  }

  const morphOptions = {
    getNodeKey: (node) => (node.getAttribute ? node.getAttribute('data-key') || node.id : undefined),
    onBeforeElUpdated: (from, to) => {
      syncControl(from, to);
      if (from.isEqualNode(to)) {
        // Skipped whole, with the fields inside it: their markup is this render's.
        for (const field of renderedText.keys()) {
          if (from === field || from.contains(field)) heldBack(field, markupText(field));
        }
        return false;
      }
      keepClientState(from, to);
      // A text area's markup is its rendered text, which is read back after every render
      // (syncControl). The merge gives the area its live value but leaves the text of one that
      // was empty unwritten, which would then read back as empty and wipe what was just typed
      // or pasted: the text is set here, and only the live value is left to the merge.
      if (from.tagName === 'TEXTAREA' && from.textContent !== to.textContent) from.textContent = to.textContent;
      return true;
    },
  };

  // Gives an element the attributes of a start tag, as a merge would.
  function setStartTag(el, startTag) {
    const to = fragment(`${startTag}</${el.localName}>`).firstElementChild;
    if (!to || to.localName !== el.localName) return false;
    if (el.tagName === 'INPUT') syncControl(el, to);
    keepClientState(el, to);
    for (const attribute of [...el.attributes]) {
      if (!to.hasAttribute(attribute.name)) el.removeAttribute(attribute.name);
    }
    for (const attribute of to.attributes) {
      if (el.getAttribute(attribute.name) !== attribute.value) el.setAttribute(attribute.name, attribute.value);
    }
    const select = el.tagName === 'OPTION' ? el.closest('select') : null;
    if (select) {
      const chosen = select.querySelector('option[selected]');
      if (chosen && select.value !== chosen.value) select.value = chosen.value;
    }
    return true;
  }

  // Gives an element its new child nodes: numbers name the old ones kept, texts are new HTML.
  function setChildren(el, items, count) {
    const old = [...el.childNodes];
    if (typeof count === 'number' && old.length !== count) return false;
    const kept = new Set();
    for (const item of items) {
      if (typeof item !== 'number') continue;
      if (!old[item] || kept.has(item)) return false;
      kept.add(item);
    }
    old.forEach((child, i) => { if (!kept.has(i)) child.remove(); });
    let cursor = el.firstChild;
    for (const item of items) {
      if (typeof item === 'number') {
        const child = old[item];
        if (child === cursor) cursor = cursor.nextSibling;
        else el.insertBefore(child, cursor);
      } else {
        el.insertBefore(fragment(item), cursor);
      }
    }
    if (el.tagName === 'TEXTAREA' && renderedText.has(el)) heldBack(el, el.textContent);
    return true;
  }

  // Applies a patch's ops to the elements they name; false when one does not fit the page.
  function applyOps(ops) {
    let keyed = null;
    const byKey = (key) => {
      if (!keyed) {
        keyed = new Map();
        for (const el of app.querySelectorAll('[data-key]')) {
          if (!keyed.has(el.dataset.key)) keyed.set(el.dataset.key, el);
        }
      }
      return keyed.get(key);
    };
    for (const op of ops) {
      if (!Array.isArray(op) || !Array.isArray(op[0])) return false;
      const [path, kind, payload, count] = op;
      let el = path[0] === '' ? app : byKey(path[0]);
      for (let i = 1; el && i < path.length; i += 1) el = el.childNodes[path[i]];
      if (!el || el.nodeType !== Node.ELEMENT_NODE) return false;
      if (kind === 'h') {
        const to = fragment(payload).firstElementChild;
        if (!to) return false;
        morphdom(el, to, morphOptions);
      } else if (kind === 'a') {
        if (!setStartTag(el, payload)) return false;
      } else if (kind === 'c') {
        if (!setChildren(el, payload, count)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Fetches the whole render when a patch does not fit what is shown.
  let resyncing = false;
  let resyncAgain = false;
  async function resync() {
    if (resyncing) {
      resyncAgain = true;
      return;
    }
    resyncing = true;
    try {
      const response = await fetch('/render', { headers: { 'X-Brivel-Token': token } });
      if (response.ok) apply(await response.json(), true);
    } catch (_) { /* the event stream reports an unreachable app */ }
    resyncing = false;
    if (resyncAgain) {
      resyncAgain = false;
      resync();
      return;
    }
    typing.releaseWhenAnswered();
  }

  // Brings every text field the page does not own in line with the latest render: subtrees
  // equal to the render are skipped by a merge, but a field's live value is not in its markup,
  // and a render held back while the page owned a field's text shows once it no longer does.
  function showAnsweredTexts() {
    for (const field of app.querySelectorAll('input[data-action], textarea[data-action]')) {
      if (isTextField(field)) syncControl(field, field);
    }
    for (const [field, text] of renderedText) {
      if (field.dataset.action && isPendingText(field.dataset.action)) continue;
      renderedText.delete(field);
      if (!field.isConnected) continue;
      if (field.tagName === 'TEXTAREA') field.textContent = text;
      else field.setAttribute('value', text);
      field.value = text;
    }
  }

  function apply(render, answered, tapped = false, focusAt = null) {
    if (!render || typeof render.version !== 'number') return;
    // A pushed render older than what is shown is dropped; the answer to a post is applied even
    // when a push of the same render came first, so that a cut text shows.
    if (render.version < version || (!answered && render.version === version)) return;
    const patch = Array.isArray(render.ops);
    if (patch && render.version !== version && render.base !== version) {
      resync();
      return;
    }
    if (!patch && typeof render.html !== 'string') return;

    stirred();
    const wantedBefore = focusWanted();
    const newRender = render.version !== version;
    const focused = document.activeElement;
    const selection = focused && isTextField(focused) ? [focused.selectionStart, focused.selectionEnd] : null;
    const placesBefore = scrollPlaces();
    const formSheetsBefore = [...app.querySelectorAll('.sheet.sizing-form')].map((sheet) => [sheet, sheet.offsetHeight]);
    if (patch) {
      // A patch whose render is shown already (a push came first) has nothing more to apply.
      if (render.version !== version && !applyOps(render.ops)) {
        resync();
        return;
      }
    } else {
      const next = document.createElement('div');
      next.id = 'app';
      next.innerHTML = render.html;
      morphdom(app, next, morphOptions);
    }
    version = render.version;
    keepScrollPlaces(placesBefore);
    keepFormSheetHeights(formSheetsBefore);
    if (render.title) document.title = render.title;
    showAnsweredTexts();
    forgetGoneFields();
    if (selection && document.activeElement === focused && isTextField(focused) && !typing.composingNow()) {
      const length = focused.value.length;
      try {
        focused.setSelectionRange(Math.min(selection[0], length), Math.min(selection[1], length));
      } catch (_) { /* not every input type has a selection */ }
    }
    followFocus(wantedBefore, newRender || tapped, focusAt);
    afterRender(focused);
    numberRows();
    measureRows();
    if (anchors.length) settleAnchors();
    watchLists();
    scheduleFill();
  }

  // The field the app holds focused as far as the page knows, by action id: what the last render
  // said, then what the page itself reported since (of the fields whose focus the app keeps:
  // those marked with "data-focused"). The app renders a focus change the page
  // reported with its next action (or a moment later), so until then the page's markup still
  // names the field that had focus.
  let appFocus;

  // The field the app wants focused (its focus state), by action id.
  function focusWanted() {
    const el = app.querySelector('[data-focused="true"]');
    return el ? el.dataset.action : null;
  }

  // When the app moves focus (the next field on return) or takes it away (after a save), the page
  // follows; a render that says nothing new about focus leaves the user's focus alone. `fresh`:
  // a new render, or the answer to a tap, which the app renders with any focus change the page
  // reported before it: the same render then means the app asked for the same field again (a
  // second refused save). `focusAt`: the user's focus moves counted when the post this render
  // answers was made; a move of theirs since keeps the focus where they put it.
  function followFocus(markedBefore, fresh, focusAt) {
    // The same render again says nothing new, and its markup may still name the field that had
    // focus before the page reported a change.
    if (!fresh) return;
    const now = focusWanted();
    // While the user's own posts wait, a newer answer is coming: do not pull focus back. Nor
    // take the field as followed when the page has since reported leaving it: the answer to
    // that says where focus is.
    if (inFlight || queue.length || heldReports.length) {
      const leftNow = (a) => leavesField(a) && a.id === now;
      const unsaid = [inFlight, ...queue].flatMap(reports).concat(heldReports);
      if (now !== markedBefore && !unsaid.some(leftNow)) appFocus = now;
      return;
    }
    const before = appFocus;
    appFocus = now;
    if (now === before || (focusAt !== null && focusMoves > focusAt)) return;
    if (now) {
      typing.focusFor(app.querySelector(`[data-focused="true"]`));
    } else if (before && document.activeElement && document.activeElement.dataset &&
               document.activeElement.dataset.action === before && !typing.composingNow()) {
      document.activeElement.blur();
    }
  }

  function topLayer() {
    const layers = app.querySelectorAll('.layer');
    return layers.length ? layers[layers.length - 1] : null;
  }

  // Focus coming into a layer from outside it: the panel itself takes it (not its first button:
  // in a dialog that may be the destructive one), unless the app asks for a field. False when
  // the layer holds neither.
  function focusLayer(layer) {
    const to = layer.querySelector('[data-focused="true"]') || layer.querySelector('.sheet, .dialog');
    typing.focusFor(to);
    return !!to;
  }

  // What an open sheet or dialog covers (the window, and the layers under the top one): the app
  // hides it from assistive technology, and focus that strays there comes back (below).
  const covered = (el) => !!(el.closest && el.closest('.window-content[aria-hidden="true"], .layer[aria-hidden="true"]'));

  // The controls Tab reaches in `scope`, in their order.
  const tabbable = (scope) => [...scope.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')].filter((c) =>
    !c.disabled && c.tabIndex >= 0 && !covered(c) && c.getClientRects().length > 0);

  // Where focus was before each open sheet or dialog, to return it there when the layer closes.
  const focusBeforeLayers = [];

  // Messages that come and go (a toast) are spoken once each time they appear, through a live
  // region that stays on the page.
  const announcer = document.getElementById('announcer');
  let announced = '';
  function announce() {
    if (!announcer) return;
    const words = [...app.querySelectorAll('[data-announce]')].map((el) => el.textContent.trim()).join(' ');
    if (words && words !== announced) announcer.textContent = words;
    announced = words;
  }

  // ----- Clipboard -----

  // The app's pasteboard rides along with each render ("data-copy" counts the copies); a new
  // copy goes to the system clipboard. What was copied before the page loaded stays where it is.
  const copied = () => {
    const el = app.querySelector('[data-copy]');
    return { count: el ? Number(el.dataset.copy) || 0 : 0, text: el ? el.textContent : '' };
  };
  let copiesSeen = copied().count;

  function copyWithSelection(text) {
    // For a page without focus or without the clipboard API: copy from a selected text area.
    const before = document.activeElement;
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'visually-hidden';
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } catch (_) { /* nothing more to try */ }
    area.remove();
    if (before && before.focus) before.focus({ preventScroll: true });
  }

  function syncClipboard() {
    const { count, text } = copied();
    if (count <= copiesSeen) return;
    copiesSeen = count;
    if (navigator.clipboard && navigator.clipboard.writeText && document.hasFocus()) {
      navigator.clipboard.writeText(text).catch(() => copyWithSelection(text));
    } else {
      copyWithSelection(text);
    }
  }

  // ----- Browser history -----

  // Each open sheet or dialog and each pushed page has a history entry, so that the browser's
  // Back closes the top one (or goes back one page) instead of leaving the app. Entries of
  // presentations that closed are taken off again; Forward never reopens one.
  let historyDepth = 0;
  let ownMoves = 0;  // history moves made here, whose popstate is not the user's

  function presentedDepth() {
    return app.querySelectorAll('.layer').length + app.querySelectorAll('.nav-back').length;
  }

  function syncHistory() {
    const depth = presentedDepth();
    while (historyDepth < depth) {
      historyDepth += 1;
      history.pushState({ brivelDepth: historyDepth }, '');
    }
    if (historyDepth > depth) {
      ownMoves += 1;
      history.go(depth - historyDepth);
      historyDepth = depth;
    }
  }

  // The text fields the user typed into (their input events), while they are shown.
  const typedIn = new WeakSet();

  // Whether leaving `scope` (the page pushed last, or a sheet or dialog) would drop text the
  // user typed there. A screen that shows stored values says so itself ("data-typed-edits": a
  // typed text differs from what is stored); elsewhere a field the user typed into holds text.
  // Typing the app has not answered yet counts as typed either way.
  function holdsTypedText(scope) {
    const typed = [...scope.querySelectorAll('input[data-action], textarea[data-action]')]
      .filter((field) => typedIn.has(field) && isTextField(field) && field.type !== 'search');
    if (typed.some((field) => isPendingText(field.dataset.action))) return true;
    const said = [...scope.querySelectorAll('[data-typed-edits]')];
    if (said.length) return said.some((el) => el.dataset.typedEdits === 'true');
    return typed.some((field) => field.value.trim() !== '');
  }

  // Goes back one step, as the back button does: the page pushed last in the top-most layer (or
  // in the window) goes back, else a sheet or dialog that may be dismissed closes. With
  // `closing` (the browser's Back), a sheet that cannot be swiped away (an editor) closes too,
  // by its own close button as a tap on it would. Neither Back nor Escape leaves text the user
  // typed: it is kept and the user told how to leave without it. Answers whether it went back.
  function goBackOne({ closing }) {
    const layer = topLayer();
    const scope = layer || app;
    const backs = scope.querySelectorAll('.nav-back[data-action]');
    if (backs.length) {
      const back = backs[backs.length - 1];
      if (holdsTypedText(back.closest('.nav-page') || scope)) {
        showStatus('What you typed here is kept. To leave without it, use the back button at the top.', { lasting: true });
        return false;
      }
      post({ id: back.dataset.action, event: 'dismiss' });
      return true;
    }
    if (!layer) return false;
    const panel = layer.querySelector(':scope > .sheet, :scope > .dialog');
    if (panel && holdsTypedText(panel)) {
      showStatus('What you typed here is kept. To leave without it, use Close.', { lasting: true });
      return false;
    }
    if (panel && panel.dataset.dismissable === 'true' && panel.dataset.action) {
      post({ id: panel.dataset.action, event: 'dismiss' });
      return true;
    }
    const close = closing && layer.querySelector('button[aria-label="Close"][data-action]:not([disabled])');
    if (close) {
      post({ id: close.dataset.action, event: 'tap' });
      return true;
    }
    return false;
  }

  window.addEventListener('popstate', (event) => {
    if (ownMoves > 0) {
      ownMoves -= 1;
      return;
    }
    const reached = (event.state && event.state.brivelDepth) || 0;
    if (reached > historyDepth) {
      // Forward to an entry of a presentation that has closed: step back to where the page is.
      ownMoves += 1;
      history.go(historyDepth - reached);
      return;
    }
    const steps = historyDepth - reached;
    historyDepth = reached;
    const closed = steps > 0 && goBackOne({ closing: true });
    // Nothing could close (a sheet that refuses): its entry comes back.
    if (!closed) syncHistory();
  });

  // ----- Scroll positions -----

  // The window scrolls the screen of the shown tab, and each sheet scrolls its own. When another
  // tab is chosen, a page is pushed or gone back from, or a list comes to show another thing (its
  // data-view-id: another profile's bills), the screen that comes opens where the
  // user left it (a pushed page at its top), never at the offset of the screen it replaces.
  // The page keeps these positions itself: the browser's own would move the page when Back is
  // pressed, before the app has answered.
  history.scrollRestoration = 'manual';
  // "scroller|tab|shows|pages" -> where the user left that screen: its offset, and the row of a long
  // list at its top (see rowAtTop). Screens are named by action ids, which the app derives from
  // each view's identity and keeps for as long as the view is in the navigation state, however
  // long it is not drawn (a tab not shown): an element's key ("data-key") is let go by the app
  // once it has not been drawn for a while, and would come back as another.
  const leftAt = new Map();
  const keptPlaces = 64;

  // The top of what a scroller shows, in the window.
  const viewTop = (scroller) => (scroller === document.scrollingElement ? 0 : scroller.getBoundingClientRect().top);

  // The row of a long list that stands at the top of what a scroller shows, by its list's action
  // and its own (the first action in it), with how far its top is from the scroller's top; null
  // when no such row is there. The rows of a long list that are not drawn count at an estimated
  // height, so the offset alone does not bring back what the user saw once they are built
  // again: the row does.
  function rowAtTop(root, scroller) {
    const sheet = scroller === document.scrollingElement ? null : scroller;
    const top = viewTop(scroller);
    for (const row of root.querySelectorAll('[data-rows-action] .row[data-key]')) {
      const box = row.getBoundingClientRect();
      if (box.height === 0 || box.bottom <= top || row.closest('.sheet') !== sheet) continue;
      const action = row.querySelector('[data-action]');
      if (!action) continue;
      return { list: row.closest('[data-rows-action]').dataset.rowsAction, row: action.dataset.action, top: box.top - top };
    }
    return null;
  }

  // The row `anchor` (rowAtTop) names, where it is drawn.
  function anchoredRow(anchor) {
    const list = app.querySelector(`[data-rows-action="${CSS.escape(anchor.list)}"]`);
    const action = list && list.querySelector(`[data-action="${CSS.escape(anchor.row)}"]`);
    return action && action.closest('.row');
  }

  // Each scroller on the page (the window, each sheet, by its key) with what it shows: the tab
  // chosen, the pages shown (by key), how many pages deep, and (when asked: reading it after a
  // change would lay the page out) its offset and the row at its top.
  function scrollPlaces(withOffsets = true) {
    const places = new Map();
    const add = (id, root, scroller) => {
      const chosen = root.querySelector('.tab-bar [aria-selected="true"]');
      const offset = withOffsets ? scroller.scrollTop : 0;
      places.set(id, {
        scroller,
        tab: chosen ? chosen.dataset.action || '' : '',
        // A pushed page by its back button's action (a stack's first page has none).
        pages: [...root.querySelectorAll('.nav-page')]
          .map((page) => page.querySelector(':scope > .nav-bar .nav-back')?.dataset.action || '').join('/'),
        depth: root.querySelectorAll('.nav-back').length,
        // What its lists show (another profile's list is another screen).
        shows: [...root.querySelectorAll('[data-view-id]')].map((list) => list.dataset.viewId).join('/'),
        offset,
        anchor: offset > 0 ? rowAtTop(root, scroller) : null,
      });
    };
    const content = app.querySelector('.window-content');
    if (content) add('', content, document.scrollingElement);
    for (const sheet of app.querySelectorAll('.sheet[data-key]')) add(sheet.dataset.action || sheet.dataset.key, sheet, sheet);
    return places;
  }

  // Rows to bring back to where the user left them once the screen they are on is laid out:
  // { scroller, list, row, top, still, frames } (still: frames in a row it stood where it should).
  let anchors = [];

  function keepScrollPlaces(before) {
    for (const [id, now] of scrollPlaces(false)) {
      const was = before.get(id);
      if (!was || was.scroller !== now.scroller ||
          (now.tab === was.tab && now.depth === was.depth && now.shows === was.shows)) continue;
      leftAt.set(`${id}|${was.tab}|${was.shows}|${was.pages}`, { offset: was.offset, anchor: was.anchor });
      const key = `${id}|${now.tab}|${now.shows}|${now.pages}`;
      const pushed = now.tab === was.tab && now.depth > was.depth;
      const left = pushed ? null : leftAt.get(key);
      leftAt.delete(key);
      while (leftAt.size > keptPlaces) leftAt.delete(leftAt.keys().next().value);
      anchors = anchors.filter((a) => a.scroller !== now.scroller);
      // A write lays the page out there and then, before its frame: one that moves nothing (at
      // the top already, as the new screen comes) is left out.
      const offset = left ? left.offset : 0;
      if (offset !== 0 || was.offset !== 0) now.scroller.scrollTop = offset;
      if (left && left.anchor) anchors.push({ scroller: now.scroller, ...left.anchor, still: 0, frames: 0 });
    }
  }

  // A sheet sized to its form keeps the height it has reached while it stays open, as a phone's
  // sheet keeps its height: a form that gets shorter (the new-bill form cleared after a save,
  // its switches off again) leaves room at its end rather than dropping the sheet's top under
  // the user's pointer. "--kept-h" (app.css) carries that height, and survives each render.
  function keepFormSheetHeights(before) {
    for (const [sheet, height] of before) {
      if (!sheet.isConnected || !sheet.classList.contains('sizing-form')) continue;
      if (height > (parseFloat(sheet.style.getPropertyValue('--kept-h')) || 0)) sheet.style.setProperty('--kept-h', `${height}px`);
    }
  }

  // Scrolls each row kept by keepScrollPlaces back to where it stood, frame after frame while
  // the rows around it are drawn and measured, until it has stood still for a few frames (or a
  // second's worth of frames has passed: the end of a list may keep it from its place). A row
  // that is gone, or a user who scrolls meanwhile, ends it.
  let anchorFrame = 0;
  function settleAnchors() {
    anchors = anchors.filter((a) => {
      const row = a.scroller.isConnected ? anchoredRow(a) : null;
      const box = row && row.getBoundingClientRect();
      if (!box || box.height === 0) return false;
      const off = box.top - viewTop(a.scroller) - a.top;
      a.frames += 1;
      if (Math.abs(off) < 1) a.still += 1;
      else {
        a.still = 0;
        a.scroller.scrollTop += off;
      }
      return a.still < 3 && a.frames < 60;
    });
    cancelAnimationFrame(anchorFrame);
    if (anchors.length) anchorFrame = requestAnimationFrame(settleAnchors);
  }
  for (const type of ['wheel', 'touchstart', 'keydown', 'pointerdown']) {
    window.addEventListener(type, () => { anchors = []; }, { capture: true, passive: true });
  }

  // ----- Notices -----
  // The band of notices at the top of the window (app.css) takes room of its own: its height,
  // as it is now ("--notices-h"), puts the window's title bars and the sheets below it.
  const noticeSizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => sizeNotices());
  let noticeBand = null;
  function sizeNotices() {
    const band = app.querySelector(':scope > .data-notices');
    if (band !== noticeBand && noticeSizes) {
      if (noticeBand) noticeSizes.unobserve(noticeBand);
      if (band) noticeSizes.observe(band);
    }
    noticeBand = band;
    const height = `${band ? band.getBoundingClientRect().height : 0}px`;
    const root = document.documentElement.style;
    if (root.getPropertyValue('--notices-h') !== height) root.setProperty('--notices-h', height);
  }
  const noticesBottom = () => (noticeBand && noticeBand.isConnected ? noticeBand.getBoundingClientRect().bottom : 0);

  function afterRender(focusedBefore = document.activeElement) {
    sizeNotices();
    announce();
    syncClipboard();
    syncHistory();
    const layerCount = app.querySelectorAll('.layer').length;
    while (focusBeforeLayers.length > layerCount) {
      const back = focusBeforeLayers.pop();
      if (focusBeforeLayers.length === layerCount && back && back.isConnected &&
          (!document.activeElement || document.activeElement === document.body)) {
        back.focus({ preventScroll: true });
      }
    }
    while (focusBeforeLayers.length < layerCount) focusBeforeLayers.push(focusedBefore);
    const layer = topLayer();
    const scope = layer || app;
    // Focus stays inside the top-most sheet or dialog (or the notices above it); what it covers
    // is hidden from assistive technology, and Tab and stray focus are kept out of it (below).
    const inNotices = document.activeElement && document.activeElement.closest && document.activeElement.closest('.data-notices');
    if (layer && !layer.contains(document.activeElement) && !inNotices) {
      focusLayer(layer);
    } else if (!document.activeElement || document.activeElement === document.body) {
      typing.focusFor(scope.querySelector('[data-focused="true"]'));
    }
    // Bring a scroll target into view once per target.
    for (const scroller of app.querySelectorAll('[data-scroll-target]')) {
      const target = scroller.getAttribute('data-scroll-target');
      if (scroller.getAttribute('data-scrolled-to') === target) continue;
      scroller.setAttribute('data-scrolled-to', target);
      for (const child of scroller.querySelectorAll('[data-key], [data-id]')) {
        if (child.getAttribute('data-key') === target || child.getAttribute('data-id') === target) {
          child.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          break;
        }
      }
    }
  }

  // ----- Long lists -----
  // A long list holds only the rows around what is on screen; placeholders keep the room of
  // the others. As the page scrolls (or focus moves down the rows), it tells the app which row
  // it shows first, and the answer brings the rows around it.

  // The measured heights of each long list's rows (by the list's action, then by the row's key,
  // the latest few hundred), and their average: the rows of a month's checklist are not as tall
  // as the bills list's under it. An estimate built from every row measured so far stays put
  // when the same rows are measured again, so that placeholders sized by it cannot move the
  // rows in view back and forth.
  const rowHeights = new Map();  // action -> { rows: Map(key -> height), average }
  const keptRowHeights = 400;
  const rowHeightOf = (list) => rowHeights.get(list.dataset.rowsAction)?.average || 96;

  // Numbers the rows of each long list from the placeholders between them: "data-row" for the
  // page, and their place in the whole list for assistive technology.
  function numberRows() {
    for (const list of app.querySelectorAll('[data-rows-action]')) {
      const size = list.dataset.rowCount;
      let next = 0;
      for (const el of list.querySelectorAll('.row[role="listitem"], .row-placeholder')) {
        if (el.classList.contains('row-placeholder')) {
          next = Number(el.dataset.first) + Number(el.dataset.rows);
          continue;
        }
        // Only what changed is written: a write restyles the row.
        const place = String(next);
        if (el.dataset.row !== place) el.dataset.row = place;
        if (el.getAttribute('aria-posinset') !== String(next + 1)) el.setAttribute('aria-posinset', String(next + 1));
        if (el.getAttribute('aria-setsize') !== size) el.setAttribute('aria-setsize', size);
        next += 1;
      }
    }
  }

  // The placeholders of each list take the average height of its rows measured in view. Each
  // placeholder holds the height itself, so that a new height restyles the placeholders alone.
  function measureRows() {
    for (const list of app.querySelectorAll('[data-rows-action]')) {
      const id = list.dataset.rowsAction;
      const view = viewOf(list);
      let known = rowHeights.get(id);
      let changed = false;
      let kept = null;  // the first row in view, held in place below
      for (const row of list.querySelectorAll('.row[data-row]')) {
        const box = row.getBoundingClientRect();
        if (box.height === 0 || box.bottom <= view.top || box.top >= view.bottom) continue;
        if (!kept) kept = row;
        if (!known) rowHeights.set(id, known = { rows: new Map(), average: 0 });
        if (known.rows.get(row.dataset.key) === box.height) continue;
        known.rows.delete(row.dataset.key);
        known.rows.set(row.dataset.key, box.height);
        changed = true;
      }
      if (changed) {
        while (known.rows.size > keptRowHeights) known.rows.delete(known.rows.keys().next().value);
        let total = 0;
        for (const height of known.rows.values()) total += height;
        known.average = total / known.rows.size;
      }
      if (!known) continue;
      const wanted = `${known.average}px`;
      const gaps = [...list.querySelectorAll('.row-placeholder')].filter((gap) => gap.style.getPropertyValue('--row-h') !== wanted);
      if (gaps.length === 0) continue;
      // A new estimate resizes the placeholders above the view too: the rows in view stay where
      // they were on screen, as the browser's scroll anchoring would keep them (it does not
      // here), rather than slide by the difference of every row above them.
      // A placeholder without an estimate of its own came with the answer being applied, and
      // was not drawn at the default: it moves nothing the user saw.
      let moved = 0;
      for (const gap of gaps) {
        const was = parseFloat(gap.style.getPropertyValue('--row-h'));
        if (kept && !Number.isNaN(was) && gap.compareDocumentPosition(kept) & Node.DOCUMENT_POSITION_FOLLOWING) {
          moved += Number(gap.dataset.rows) * (known.average - was);
        }
        gap.style.setProperty('--row-h', wanted);
      }
      if (Math.abs(moved) >= 0.5) view.scroller.scrollTop += moved;
    }
  }

  // What a list scrolls in: the sheet it is in, or the window; with the part of the window
  // that shows it (a sheet's box, cut to the window).
  function viewOf(list) {
    const sheet = list.closest('.sheet');
    if (!sheet) return { scroller: document.scrollingElement, top: 0, bottom: window.innerHeight };
    const box = sheet.getBoundingClientRect();
    return { scroller: sheet, top: Math.max(0, box.top), bottom: Math.min(window.innerHeight, box.bottom) };
  }

  // The index of the row at the middle of the list's view, or null when the list is not there.
  function rowAtMiddle(list, view) {
    const middle = (view.top + view.bottom) / 2;
    const box = list.getBoundingClientRect();
    if (box.bottom <= view.top || box.top >= view.bottom) return null;
    let passed = null;
    for (const el of list.querySelectorAll('.row[data-row], .row-placeholder')) {
      const r = el.getBoundingClientRect();
      const placeholder = el.classList.contains('row-placeholder');
      if (r.bottom <= middle) {
        passed = placeholder ? Number(el.dataset.first) + Number(el.dataset.rows) - 1 : Number(el.dataset.row);
        continue;
      }
      if (r.top > middle) return passed === null ? (placeholder ? Number(el.dataset.first) : Number(el.dataset.row)) : passed;
      return placeholder ? Number(el.dataset.first) + Math.floor((middle - r.top) / rowHeightOf(list)) : Number(el.dataset.row);
    }
    return passed;
  }

  // The app builds the rows the view holds from the first one shown, and half a view more
  // (at least 3 rows) on either side; the page asks again once a placeholder comes within this
  // many rows of the view, so a fresh answer never needs asking.
  const askMargin = 2;

  // Whether rows the view shows, or soon will, are placeholders.
  function uncovered(list, view) {
    const reach = askMargin * rowHeightOf(list);
    for (const gap of list.querySelectorAll('.row-placeholder')) {
      const box = gap.getBoundingClientRect();
      if (box.height > 0 && box.bottom > view.top - reach && box.top < view.bottom + reach) return true;
    }
    return false;
  }

  // The windows each list asked for since its rows last covered the view. An answer may still
  // leave it uncovered (rows taller or shorter than the page guessed) and lead to another ask,
  // but never back to one that was asked already: that answer would bring the same rows again,
  // and two asks could take turns for ever. They are forgotten once the view is covered, or
  // once the page has moved on by more than a screen of rows.
  const asks = new Map();
  // Whether the page has told the app its window (for any list).
  let windowSaid = false;

  // The lists of the top-most layer (a sheet, and the pages pushed inside it), or of the window
  // when no layer is open: what is under a layer is covered, and is filled once it shows again.
  function fillLists() {
    const scope = topLayer() || app;
    for (const list of scope.querySelectorAll('[data-rows-action]')) {
      const id = list.dataset.rowsAction;
      const count = Number(list.dataset.rowCount) || 0;
      const view = viewOf(list);
      const middle = rowAtMiddle(list, view);
      if (middle === null || count === 0) continue;
      // Until the page has told the app a window, its lists were built with a screen's rows
      // only: the page asks for its window, overscan included, once those rows are laid out.
      const firstRowsOnly = !windowSaid && list.querySelector('.row-placeholder') !== null;
      if (!firstRowsOnly && !uncovered(list, view)) {
        asks.delete(id);
        continue;
      }
      const perScreen = Math.max(1, Math.min(500, Math.ceil((view.bottom - view.top) / rowHeightOf(list))));
      const first = Math.max(0, Math.min(count - 1, middle - Math.floor(perScreen / 2)));
      let asked = asks.get(id);
      if (!asked || Math.abs(middle - asked.around) > perScreen) {
        asked = { around: middle, windows: new Set() };
        asks.set(id, asked);
      }
      const ask = `${first}/${perScreen}`;
      if (asked.windows.has(ask)) continue;
      asked.windows.add(ask);
      windowSaid = true;
      post({ id, event: 'scroll', value: first, rows: perScreen });
    }
  }

  // A list whose rows change height (a narrower window wraps their text, a render changed what
  // they show) may leave room in view with no row in it, though nothing scrolled: its rows are
  // measured again and the view filled.
  const watchedLists = new WeakSet();
  const listSizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => {
    measureRows();
    scheduleFill();
  });
  function watchLists() {
    if (!listSizes) return;
    for (const list of app.querySelectorAll('[data-rows-action]')) {
      if (watchedLists.has(list)) continue;
      watchedLists.add(list);
      listSizes.observe(list);
    }
  }

  let fillPending = false;
  function scheduleFill() {
    if (fillPending) return;
    fillPending = true;
    requestAnimationFrame(() => {
      fillPending = false;
      fillLists();
    });
  }
  window.addEventListener('scroll', scheduleFill, { passive: true });
  window.addEventListener('resize', scheduleFill);

  // ----- Menus -----

  function closeMenus(except) {
    for (const popup of document.querySelectorAll('.menu-popup:not([hidden])')) {
      if (except && (popup === except || popup.contains(except))) continue;
      popup.hidden = true;
      const trigger = popup.parentElement.querySelector(':scope > .menu-button');
      if (trigger) trigger.setAttribute('aria-expanded', 'false');
    }
  }

  function menuItems(popup) {
    return [...popup.querySelectorAll(':scope > .menu-item, :scope > .menu-group > .menu-item, ' +
      ':scope > .menu-control-group > .menu-item, :scope > .menu > .menu-button, :scope > a.link, ' +
      ':scope > .menu-control-group > .button, :scope > .button')]
      .filter((el) => !el.disabled);
  }

  // The part of the window a popup opened at height `y` may cover: under the notices and the
  // title bars that start above that point, above the tab and bottom bars that end below it
  // (those of the layer it opens in, else the window's), which are drawn over it; the whole
  // window where the bars leave too little.
  function menuRoom(popup, y) {
    const layer = popup.closest('.layer');
    let top = noticesBottom();
    let bottom = window.innerHeight;
    for (const bar of (layer || app).querySelectorAll('.nav-bar, .tab-bar, .bottom-bar')) {
      const box = bar.getBoundingClientRect();
      if (box.height === 0 || bar.contains(popup) || bar.closest('.layer') !== layer) continue;
      if (bar.classList.contains('nav-bar')) {
        if (box.top < y) top = Math.max(top, box.bottom);
      } else if (box.bottom > y) {
        bottom = Math.min(bottom, box.top);
      }
    }
    top = Math.max(top, 0) + 8;
    bottom = Math.min(bottom, window.innerHeight) - 8;
    return bottom - top >= 120 ? { top, bottom } : { top: 8, bottom: window.innerHeight - 8 };
  }

  // Puts a popup at the pointer, or under its button (above it when there is no room below),
  // kept inside the column it belongs to (its sheet, or the app's column) and the room between
  // the bars, which it scrolls within when it is taller. Under its button it lines up with the
  // button's edge nearer the column's side: the leading edge for a button in the column's
  // leading half, else the trailing edge.
  function placeMenu(popup, trigger, at) {
    const box = at ? null : (trigger || popup.parentElement).getBoundingClientRect();
    const room = menuRoom(popup, at ? at.y : (box.top + box.bottom) / 2);
    popup.style.setProperty('--menu-room', `${room.bottom - room.top}px`);
    const width = popup.offsetWidth;
    const height = popup.offsetHeight;
    const column = (popup.closest('.sheet, .dialog') || app).getBoundingClientRect();
    const left = Math.max(column.left, 0) + 8;
    const right = Math.min(column.right, window.innerWidth) - 8;
    let x;
    let y;
    if (at) {
      x = at.x;
      y = at.y;
    } else {
      const leadingHalf = box.left + box.width / 2 < (left + right) / 2;
      x = leadingHalf ? box.left : box.right - width;
      y = box.bottom + 4;
      if (y + height > room.bottom && box.top - 4 - room.top > room.bottom - y) y = box.top - height - 4;
    }
    x = Math.max(left, Math.min(x, right - width));
    y = Math.max(room.top, Math.min(y, room.bottom - height));
    popup.style.setProperty('--menu-x', `${x}px`);
    popup.style.setProperty('--menu-y', `${y}px`);
  }

  // A menu opens at once with the items drawn in it (a row's with the row); one that has none
  // to offer says so rather than open empty.
  function openMenu(menu, at) {
    const popup = menu && menu.querySelector(':scope > .menu-popup');
    const trigger = menu && menu.querySelector(':scope > .menu-button');
    if (!popup) return;
    if (menuItems(popup).length === 0) {
      showStatus('There is nothing to do here right now.');
      return;
    }
    closeMenus(menu);
    popup.hidden = false;
    if (trigger) trigger.setAttribute('aria-expanded', 'true');
    if (!menu.classList.contains('submenu')) placeMenu(popup, trigger, at);
    const items = menuItems(popup);
    if (items.length) items[0].focus({ preventScroll: true });
  }

  // ----- Swipe -----

  let swipe = null;
  let suppressClickUntil = 0;

  function closeSwipes(except) {
    for (const host of app.querySelectorAll('.actions-host[data-swiped]')) {
      if (host === except) continue;
      host.removeAttribute('data-swiped');
      host.style.removeProperty('--swipe');
    }
  }

  app.addEventListener('pointerdown', (event) => {
    const host = event.target.closest('.actions-host');
    if (!host || event.button !== 0 || !host.querySelector(':scope > .swipe-tray')) return;
    if (event.target.closest('.swipe-tray, .menu-popup')) return;
    swipe = { host, x: event.clientX, y: event.clientY, dx: 0, active: false };
  });

  app.addEventListener('pointermove', (event) => {
    if (!swipe) return;
    const dx = event.clientX - swipe.x;
    const dy = event.clientY - swipe.y;
    if (!swipe.active) {
      if (Math.abs(dx) < 8 || Math.abs(dx) < Math.abs(dy)) return;
      swipe.active = true;
      swipe.host.setPointerCapture(event.pointerId);
      closeSwipes(swipe.host);
    }
    const opened = swipe.host.hasAttribute('data-swiped') ? swipe.host.querySelector('.swipe-tray').offsetWidth : 0;
    swipe.dx = Math.min(0, dx - opened);
    swipe.host.classList.add('swiping');
    swipe.host.style.setProperty('--swipe', `${swipe.dx}px`);
  });

  function endSwipe() {
    if (!swipe) return;
    const { host, dx, active } = swipe;
    swipe = null;
    host.classList.remove('swiping');
    if (!active) return;
    const tray = host.querySelector(':scope > .swipe-tray');
    const width = host.offsetWidth;
    if (host.dataset.fullSwipe === 'true' && -dx > width * 0.6) {
      host.removeAttribute('data-swiped');
      host.style.removeProperty('--swipe');
      const first = tray.querySelector('[data-action]:not([disabled])');
      if (first) post({ id: first.dataset.action, event: 'tap' });
    } else if (-dx > tray.offsetWidth / 2) {
      host.setAttribute('data-swiped', 'true');
      host.style.setProperty('--swipe', `${-tray.offsetWidth}px`);
    } else {
      host.removeAttribute('data-swiped');
      host.style.removeProperty('--swipe');
    }
    // The click that ends a drag is not a tap.
    suppressClickUntil = performance.now() + 400;
  }
  app.addEventListener('pointerup', endSwipe);
  app.addEventListener('pointercancel', () => { if (swipe) { swipe.host.classList.remove('swiping'); swipe = null; } });

  // ----- Events -----

  // What the page does with each kind of event on the document, by its type.
  const documentHandlers = new Map();
  function onDocument(type, handler) {
    documentHandlers.set(type, handler);
    document.addEventListener(type, handler);
  }

  onDocument('click', (event) => {
    if (performance.now() < suppressClickUntil) {
      suppressClickUntil = 0;
      event.preventDefault();
      return;
    }
    const trigger = event.target.closest('.menu-button');
    if (trigger && app.contains(trigger)) {
      const menu = trigger.parentElement;
      const popup = menu.querySelector(':scope > .menu-popup');
      if (popup && popup.hidden) openMenu(menu);
      else closeMenus();
      return;
    }
    const layer = event.target.classList && event.target.classList.contains('layer') ? event.target : null;
    if (layer) {
      // A tap beside a sheet or dialog closes it where the app allows.
      const panel = layer.querySelector(':scope > [data-dismissable="true"]');
      if (panel) post({ id: panel.dataset.action, event: 'dismiss' });
      return;
    }
    const control = event.target.closest('[data-action]');
    if (!control || !app.contains(control)) {
      closeMenus();
      if (!event.target.closest('.actions-host')) closeSwipes();
      return;
    }
    if (control.tagName === 'INPUT' || control.tagName === 'TEXTAREA' || control.tagName === 'SELECT') return;
    if (control.matches('.sheet, .dialog')) return;  // a click inside the panel, not on a control
    if (control.disabled || control.getAttribute('aria-disabled') === 'true') return;
    closeMenus();
    closeSwipes();
    tap(control, control.dataset.event || 'tap');
  });

  // A press on a button that the latest render disables while the page owns text the program
  // has not answered yet (Save, which the program enables once it has the name the page shows)
  // is the user's all the same: the browser sends a disabled button no click, so the pointer's
  // lifting on it makes the tap, which carries those texts; the program judges it once it has
  // them, and says so when it still cannot act.
  let pressed = null;
  app.addEventListener('pointerdown', (event) => {
    pressed = event.button === 0 && event.target.closest ? event.target.closest('button[data-action]') : null;
  });
  app.addEventListener('pointerup', (event) => {
    const control = event.target.closest && event.target.closest('button[data-action]');
    const ownsText = [...owned.values()].some((state) => state.edit > state.acked);
    if (control && control === pressed && control.disabled && ownsText && app.contains(control)) {
      closeMenus();
      tap(control, control.dataset.event || 'tap');
    }
    pressed = null;
  });

  onDocument('change', (event) => {
    const el = event.target;
    if (el.matches('input[type="checkbox"][data-action]')) {
      typing.press(el, { id: el.dataset.action, event: 'set', value: el.checked });
    } else if (el.matches('select[data-picker]') && el.value) {
      typing.press(el, { id: el.value, event: 'tap' });
    }
  });

  onDocument('input', (event) => {
    const el = event.target;
    if (!isTextField(el) || !el.dataset.action || typing.composingHeld(el)) return;
    typedIn.add(el);
    // A paste longer than the field takes is cut here, and the user is told.
    const limit = Math.min(Number(el.dataset.maxLength) || textLimit, textLimit);
    const { text, cut, count } = cutText(el.value, limit);
    if (cut) el.value = text;
    const { edit, since } = edited(el.dataset.action);
    const action = { id: el.dataset.action, event: 'set', value: text, edit, since };
    if (cut) action.notice = `Only the first ${count} characters fit here; the rest was left out.`;
    post(action);
  });

  onDocument('focusin', (event) => {
    const el = event.target;
    if (!typing.movingFocus() && !typing.focusByComposition()) focusMoves += 1;
    // Focus that reaches what a layer covers (Tab from the notices above it, or a reader's own
    // way of moving) goes into the layer instead, as it does when the layer opens.
    const layer = topLayer();
    if (layer && covered(el)) {
      if (!focusLayer(layer)) el.blur();
      return;
    }
    if (isTextField(el) && el.dataset.action && !typing.focusByComposition()) {
      if (el.hasAttribute('data-focused')) appFocus = el.dataset.action;
      post({ id: el.dataset.action, event: 'focus', value: true });
    }
  });

  onDocument('focusout', (event) => {
    const el = event.target;
    if (isTextField(el) && el.dataset.action && document.hasFocus() && !typing.focusByComposition()) {
      if (appFocus === el.dataset.action) appFocus = null;
      post({ id: el.dataset.action, event: 'focus', value: false });
    }
  });

  onDocument('contextmenu', (event) => {
    const host = event.target.closest('.actions-host');
    if (!host || !app.contains(host)) return;
    event.preventDefault();
    openMenu(host.querySelector(':scope > .row-menu'), { x: event.clientX, y: event.clientY });
  });

  // While a layer is open, Tab from the last control left in reach (the top-most layer's, the
  // notices' above it, the status line's) goes round to the first, and Shift+Tab from the first
  // to the last, rather than on to what the layer covers.
  function keepTabInReach(event) {
    if (!topLayer() || event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return false;
    const controls = tabbable(document.body);
    const at = controls.indexOf(document.activeElement);
    const inside = at === -1 ? !event.shiftKey && document.activeElement !== document.body
      : (event.shiftKey ? at > 0 : at < controls.length - 1);
    if (inside) return false;
    event.preventDefault();
    const to = event.shiftKey ? controls.at(-1) : controls[0];
    if (to) to.focus();
    return true;
  }

  onDocument('keydown', (event) => {
    if (typing.keydown(event) || keepTabInReach(event)) return;
    const el = event.target;
    const popup = el.closest && el.closest('.menu-popup');
    if (popup && ['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) {
      const items = menuItems(popup);
      const at = items.indexOf(el);
      let next = at;
      if (event.key === 'ArrowDown') next = (at + 1) % items.length;
      if (event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
      if (event.key === 'Home') next = 0;
      if (event.key === 'End') next = items.length - 1;
      if (items[next]) items[next].focus({ preventScroll: true });
      event.preventDefault();
      return;
    }
    if (event.key === 'ArrowRight' && el.closest && el.closest('.submenu > .menu-button')) {
      openMenu(el.parentElement);
      event.preventDefault();
      return;
    }
    if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      const host = el.closest && el.closest('.actions-host');
      if (host) {
        openMenu(host.querySelector(':scope > .row-menu'));
        event.preventDefault();
      }
      return;
    }
    if (event.key === 'Escape') {
      const open = document.querySelector('.menu-popup:not([hidden])');
      if (open) {
        const trigger = open.parentElement.querySelector(':scope > .menu-button');
        closeMenus();
        if (trigger) trigger.focus();
        event.preventDefault();
        return;
      }
      if (el.matches && el.matches('input[type="search"][data-action]')) {
        post({ id: el.dataset.action, event: 'dismiss' });
        event.preventDefault();
        return;
      }
      // A pushed page goes back as its back button does, a sheet or dialog that may be
      // dismissed closes; an editor that cannot be swiped away stays (its Close button closes it),
      // and neither leaves what the user typed.
      if (goBackOne({ closing: false })) event.preventDefault();
      return;
    }
    if ((event.key === 'Enter' || event.key === ' ') && el.matches && el.matches('[role="button"][data-action]') &&
        el.tagName !== 'BUTTON') {
      // A row drawn as an element with the button role (its label holds controls) acts like a
      // button for the keyboard; keys pressed on the controls inside it are theirs.
      event.preventDefault();
      if (event.repeat || el.getAttribute('aria-disabled') === 'true') return;
      closeMenus();
      closeSwipes();
      tap(el, 'tap');
      return;
    }
    // Return that commits an input method's word is the method's, not the field's.
    if (event.key === 'Enter' && !event.isComposing && el.tagName === 'INPUT' && isTextField(el) && el.dataset.action) {
      typing.returnIn(el);
      event.preventDefault();
    }
  });

  // A scrolled page or a resized window leaves no menu floating in the wrong place.
  window.addEventListener('resize', () => closeMenus());
  document.addEventListener('scroll', (event) => {
    if (!(event.target.closest && event.target.closest('.menu-popup'))) closeMenus();
    // A sheet scrolls by itself: its lists are filled as the window's are.
    if (event.target.classList && event.target.classList.contains('sheet')) scheduleFill();
  }, true);

  document.addEventListener('visibilitychange', () => {
    fetch('/scene', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Brivel-Token': token },
      body: JSON.stringify({ phase: document.visibilityState === 'visible' ? 'active' : 'background' }),
    }).catch(() => {});
  });

  // ----- Pushed renders -----

  // The stream names this page and the version it holds: the stream does not send that version
  // again, nor a render that answers one of this page's own posts.
  const events = new EventSource(`/events?token=${encodeURIComponent(token)}&page=${pageId}&version=${version}`);
  events.addEventListener('render', (event) => {
    try {
      apply(JSON.parse(event.data), false);
    } catch (_) { /* a broken event is skipped; the next one carries the whole page */ }
  });
  events.addEventListener('open', () => showStatus(''));
  events.addEventListener('error', () => {
    if (stoppedText) return;
    showStatus('Reconnecting…');
    probeProgram();
  });

  // Whether Brivel can still be reached: a stream that broke or a post without an answer may be
  // a moment's trouble, or Brivel has stopped (Ctrl-C) or been started again, with another
  // address and secret. In the last two the page can do nothing more: it says so and what to
  // do, stops listening, and keeps showing what it last showed.
  let probing = false;
  async function probeProgram() {
    if (stoppedText || probing) return;
    probing = true;
    let gone = '';
    try {
      const response = await fetch('/render', { headers: { 'X-Brivel-Token': token } });
      if (response.status === 403) gone = 'Brivel was started again. Open the new address it printed when it started.';
      response.body?.cancel().catch(() => {});
    } catch (_) {
      gone = 'Brivel has stopped. Start it again, then open the new address it prints.';
    }
    probing = false;
    if (!gone) return;
    stoppedText = gone;
    statusText = '';
    events.close();
    drawStatus();
  }

  appFocus = focusWanted();
  // Says that the page's script runs: its taps, typing and keys are its own from now on.
  document.documentElement.classList.add('page-started');
  afterRender();
  numberRows();
  // This script starts after the page's first paint (server.cpp); the taps, typing and keys that
  // came before it were kept, and are handled now, in their order.
  const early = window.brivelEarly;
  if (early) {
    delete window.brivelEarly;
    for (const type of early.types) document.removeEventListener(type, early.keep, true);
    for (const event of early.early) documentHandlers.get(event.type)?.(event);
  }
  // The rows are measured in the next frame, from the layout it makes anyway: measured now,
  // they would force a layout of their own.
  requestAnimationFrame(measureRows);
  watchLists();
  scheduleFill();
  // The drawings load once the page is painted, so that they do not hold back its first paint.
  requestAnimationFrame(() => setTimeout(() => {
    const icons = document.createElement('link');
    icons.rel = 'stylesheet';
    icons.href = '/icons.css';
    icons.addEventListener('load', () => readDrawings(icons.sheet), { once: true });
    document.head.append(icons);
  }));

  // The browser reads each drawing (an SVG document of its own) the first time an element shows
  // it, a few ms each on this thread: a pushed page or a tab with symbols not shown before
  // waited for them. They are read ahead, each as the mask of a hidden element of its own that
  // keeps it read, in idle moments once the page has been still for a while (no input, no
  // action waiting for its answer, no render applied), so that neither an action nor the
  // screens after it wait for them, and no later screen waits for a drawing. One element per
  // drawing: as layers of a single element, each drawing added resolved every one read before
  // it again (some 8 ms apiece once most were read), and an input that came meanwhile waited.
  // The pauses between one action and the next are often shorter than half a second. Each idle
  // moment reads for a few ms only (a drawing takes about 3): a tap that comes meanwhile waits
  // for the whole turn, and the browser's idle moments last up to 50 ms, which read some 15
  // drawings in a row.
  const stillFor = 200;
  const readFor = 6;
  function readDrawings(sheet) {
    if (typeof requestIdleCallback !== 'function') return;
    let names;
    try {
      names = [...sheet.cssRules].flatMap((rule) => (rule.style ? [...rule.style] : [])).filter((n) => n.startsWith('--i-'));
    } catch (_) {
      return;
    }
    const holder = document.createElement('span');
    holder.setAttribute('aria-hidden', 'true');
    holder.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;overflow:hidden;visibility:hidden;pointer-events:none';
    document.body.append(holder);
    // The app's one picture (the tips' artwork, which is the page's icon too) is an image file
    // of its own, fetched and read the first time a screen shows it: a month pushed waited for
    // it. It is read first, kept by an image in the holder.
    const icon = document.querySelector('link[rel="icon"]');
    let artwork = icon ? icon.href : null;
    const next = (deadline) => {
      const still = performance.now() - lastStir;
      if (still < stillFor || inFlight || queue.length) {
        setTimeout(() => requestIdleCallback(next), Math.max(50, stillFor - still));
        return;
      }
      if (artwork) {
        const picture = document.createElement('img');
        picture.alt = '';
        picture.style.cssText = 'position:absolute;width:1px;height:1px';
        picture.src = artwork;
        holder.append(picture);
        artwork = null;
      }
      const began = performance.now();
      while (names.length && deadline.timeRemaining() > 10 && performance.now() - began < readFor) {
        const drawing = document.createElement('span');
        drawing.style.cssText = `position:absolute;width:1px;height:1px;mask-image:var(${names.shift()})`;
        holder.append(drawing);
        getComputedStyle(drawing).maskImage;
      }
      if (names.length) requestIdleCallback(next);
    };
    requestIdleCallback(next);
  }
})();
