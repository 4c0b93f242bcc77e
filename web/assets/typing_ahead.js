// Typing ahead of the app's answers: what the user types while an action they started (Return
// in a field, a tap on a control) is still unanswered. app.js makes one with the page's own
// parts (`host`, below) and routes keys, Return, taps and every answer through it.
//
// Invariant: every input is posted once, or shown on the status line. Input held here is typed
// in once its actions are answered (and posted by the page as any typing is), or, where it
// cannot be typed (the action failed, no field or control is there to take it, the control it
// tapped is gone), said on the status line until the user dismisses it. Nothing held is dropped
// without a word.
//
// Moved at once. Return in a field that goes on to the next one (enterkeyhint "next") moves the
// focus to the next text field of its form on the page at once, and tells the app, which moves
// its own focus there too. Nothing is held then: every key, correction, paste, dictated text and
// input method's word goes where the caret now is, by the browser's own editing.
//
// Held. After any other Return (a field's own next step) or a press (a tap on Save, which empties
// the form for the next bill, a switch, a picker's choice), what is put in before every action
// posted until then is answered is held, however long that takes, rather than typed into the
// form the action is still changing: text (keys, pastes, drops, dictation, autofill, a word an
// input method commits), Backspace, Delete, word deletions (Ctrl+Backspace, Ctrl+Delete), cut
// (Ctrl+X), undo (Ctrl+Z), the keys that move the caret or the selection (arrows, Home, End, with
// Shift or Ctrl; Ctrl+A), Return, Tab, and the presses made meanwhile. A key with another
// modifier (a shortcut) and the keys of a composition go on at once; a word composed while input
// is held is taken out of its field when committed and held, and the focus the input method
// moved to compose it goes back (and is not reported). Input put in a field the user chose since
// the hold began (moved the focus there, pointed or dropped there) is held for that field; a text
// put in whole (the field's text all selected, as autofill and a paste over a selection do)
// replaces that field's text when it is typed in.
//
// Replayed. Once those actions are answered, the page has caught up (the fields show the
// answer's texts) and no word is being composed, the focus goes where the app asks for it if it
// is still on what the action was started from, and the held input is typed in order: into the
// field it was held for, else where focus is; corrections and moves of the caret act as the key
// would have (undo takes back what the replay typed, else undoes there), Return there as Return
// (whose next step holds what follows again), Tab to the next control, Return and Space on a
// control pressing it, presses as presses. Where focus went nowhere, the field the app holds
// focused (else the one left) takes it.
//
// Said. Held typing is told on the status line once it has waited a second, as it will be
// entered. Typing held behind an action that did not go through is typed nowhere (focus did not
// go where the user meant): the status line says what it was and keeps saying it until the user
// dismisses it; so is input that found no field or control to take it.
//
// host: { app, scope(), tabbable(scope), post(action), posted(), answered(), caughtUp(),
//         focusMoves(), showAnsweredTexts(), isTextField(el), graphemes(text), redrawStatus(),
//         keepStatus(text) }
// focusMoves(): how often the user has moved the focus so far (a press held keeps the count of
// when it was made).
// tabbable(scope): the controls Tab reaches in scope, in their order.
// post(action): false when the page did not post it (a second tap on a control whose first is
// unanswered).
// showAnsweredTexts(): brings each field the page no longer owns in line with the latest render.
// keepStatus(text): a status the user must dismiss themselves.
window.brivelTypingAhead = (host) => {
  'use strict';

  const { isTextField, graphemes } = host;
  let hold = null;  // { from, until, keys: [item], chosen, said, failed }
  let composing = null;  // { held, focused, place, kept: Map(field -> { value, start, end }) }: see compositionstart below
  // Set while the page itself moves the focus: that is not the user choosing a field.
  let pageFocus = false;

  // How long typing is held before the status line says so.
  const heldSaidAfter = 1000;

  // ----- What is held -----

  function holdInput(item) {
    const now = hold;
    now.keys.push(item);
    if (!now.said && now.keys.length === 1) {
      setTimeout(() => {
        now.said = true;
        if (hold === now) host.redrawStatus();
      }, heldSaidAfter);
    }
    host.redrawStatus();
  }

  // Whether what `event` puts in is held: all of it while a hold lasts, but the steps of a
  // composition (its committed word is taken at its end).
  const holds = (event) => Boolean(hold) && !event.isComposing;

  // Where input `event` put in goes once it is typed: the field the user chose since the hold
  // began, when it was put there ({ field: its action id, whole: its text was all selected, so
  // the input replaces it }); else where focus is then ({}). A text put in whole leaves the
  // caret at the end of what the field shows, so that what follows it adds to it.
  function placeOf(event) {
    const field = hold.chosen;
    if (!field || event.target !== field || !field.dataset.action) return {};
    const whole = field.value !== '' && field.selectionStart === 0 && field.selectionEnd === field.value.length;
    if (whole) field.setSelectionRange(field.value.length, field.value.length);
    return { field: field.dataset.action, whole };
  }

  // The corrections a key makes, by the key (with Ctrl) and by the browser's input kind.
  const correctionKeys = { Backspace: 'eraseWordBack', Delete: 'eraseWordForward', z: 'undo', Z: 'undo', x: 'cut', X: 'cut' };
  const correctionKinds = {
    deleteContentBackward: 'eraseBack', deleteContentForward: 'eraseForward', deleteWordBackward: 'eraseWordBack',
    deleteWordForward: 'eraseWordForward', historyUndo: 'undo', deleteByCut: 'cut',
  };
  // The keys that move the caret, or with Shift the selection's end.
  const moveKeys = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

  // Keeps a key typed while the answer is awaited; false for a key that goes on at once.
  function keydown(event) {
    if (!holds(event) || event.metaKey || event.altKey) return false;
    const { key } = event;
    let item = null;
    if (moveKeys.has(key)) {
      // On a field or the button pressed they are the caret's; elsewhere (a menu, a picker, the
      // page) they choose or scroll there.
      const { target } = event;
      if ((!isTextField(target) && !target.matches('button, [role="button"]')) || target.closest('.menu-popup')) return false;
      item = { move: key, shift: event.shiftKey, word: event.ctrlKey };
    } else if (event.ctrlKey) {
      if ((key === 'a' || key === 'A') && !event.shiftKey) item = { move: 'all' };
      else if (key === 'Backspace' || key === 'Delete' || (!event.shiftKey && correctionKeys[key])) item = { edit: correctionKeys[key] };
      else return false;
    } else if ([...key].length === 1) {
      item = { text: key };
    } else if (key === 'Backspace') {
      item = { edit: 'eraseBack' };
    } else if (key === 'Delete') {
      item = { edit: 'eraseForward' };
    } else if (key === 'Enter' || key === 'Tab') {
      item = { key, shift: event.shiftKey };
    } else {
      return false;
    }
    event.preventDefault();
    holdInput({ ...item, ...placeOf(event) });
    return true;
  }

  // Text and corrections put in without a key of their own (a paste, a drop, autofill, a word an
  // input method or dictation commits at once, a suggestion taken, a phone keyboard's deletions)
  // are held as keys are; a paste is held from the clipboard, below, wherever it is made. A drop
  // is held for the field it is dropped on: the user chose that field, as with a click.
  document.addEventListener('beforeinput', (event) => {
    const type = event.inputType;
    if (!holds(event) || type === 'insertCompositionText') return;
    if (type === 'insertFromDrop' && isTextField(event.target)) hold.chosen = event.target;
    let item;
    if (type === 'insertLineBreak' || type === 'insertParagraph') item = { key: 'Enter' };
    else if (correctionKinds[type]) item = { edit: correctionKinds[type] };
    else if (type.startsWith('insert')) item = { text: event.data ?? event.dataTransfer?.getData('text/plain') ?? '' };
    else return;
    event.preventDefault();
    if (item.text !== '') holdInput({ ...item, ...placeOf(event) });
  }, true);
  // A paste made on the button just tapped (Save) is meant for the field that comes next.
  document.addEventListener('paste', (event) => {
    const text = holds(event) && event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    if (!text) return;
    event.preventDefault();
    holdInput({ text, ...placeOf(event) });
  }, true);

  // An input method composes its word in a field (the one that has focus, or the one last typed
  // in when a button has it, which it then focuses), and nothing keeps it from there: while
  // typing is held, the word it commits is taken out of that field again and held, and the focus
  // goes back where it was. Until then renders leave the fields alone, nothing of the word is
  // posted, the focus it moves is not reported, and nothing held is replayed (focus moved now
  // would commit the word where it is).
  document.addEventListener('compositionstart', (event) => {
    const held = Boolean(hold);
    const fields = held ? [...host.scope().querySelectorAll('input, textarea')].filter(isTextField) : [];
    composing = {
      held,
      focused: document.activeElement,
      place: held ? placeOf(event) : {},
      kept: new Map(fields.map((f) => [f, { value: f.value, start: f.selectionStart, end: f.selectionEnd }])),
    };
  }, true);
  document.addEventListener('compositionend', (event) => {
    const was = composing;
    let taken = false;
    for (const [field, before] of was && hold ? was.kept : []) {
      if (field.value === before.value) continue;
      field.value = before.value;
      field.setSelectionRange(before.start, before.end);
      taken = true;
    }
    if (was && was.held && hold && document.activeElement !== was.focused) {
      // Back where it was; where that cannot take it any more (a Save now disabled), nowhere,
      // so that the word goes where the answer puts the focus.
      pageFocus = true;
      if (was.focused && was.focused.isConnected) was.focused.focus({ preventScroll: true });
      if (document.activeElement !== was.focused) document.activeElement?.blur();
      pageFocus = false;
    }
    composing = null;
    if (taken && event.data && hold) holdInput({ text: event.data, ...was.place });
    releaseWhenAnswered();
  }, true);

  // A field the user points at or moves the focus into while input is held is the one they
  // chose: what they put in there is held for it.
  const choose = (field) => {
    if (hold && field && isTextField(field) && !pageFocus && !(composing && composing.held)) hold.chosen = field;
  };
  document.addEventListener('pointerdown', (event) => choose(event.target.closest && event.target.closest('input, textarea')), true);
  document.addEventListener('focusin', (event) => choose(event.target), true);

  // ----- Starting a hold -----

  // Holds what is typed from now on until every action posted so far is answered: call it after
  // posting the action of `from` (a field left by Return, or a control tapped). A hold still
  // waiting is carried on, with what it holds, until this action is answered too.
  function holdAfter(from) {
    if (hold) {
      hold.from = from;
      hold.until = host.posted();
      hold.chosen = null;
    } else {
      hold = { from, until: host.posted(), keys: [], chosen: null, said: false, failed: null };
    }
    releaseWhenAnswered();
  }

  // Posts a press of `control`: a tap (or another event), or `action` (a switch set, a picker's
  // choice), and holds what is typed after it. A press made while input before it is still held
  // waits behind it, so that what that input types (the cost typed after Return, the next bill's
  // name after Save) is in before the press acts (Save, the note switch of the next bill). False
  // when the page did not post it.
  function press(control, action) {
    if (hold && hold.keys.length) {
      hold.keys.push({ press: control, action: { ...action, focusAt: host.focusMoves() } });
      return true;
    }
    const sent = host.post({ ...action }) !== false;
    if (sent) holdAfter(control);
    return sent;
  }
  const tap = (control, event) => press(control, { id: control.dataset.action, event });

  // The text field Return in `field` goes on to at once: the next shown, enabled text field of
  // its form (its sheet or screen), for a field whose Return names the next one.
  function nextField(field) {
    if (field.getAttribute('enterkeyhint') !== 'next') return null;
    const fields = [...host.scope().querySelectorAll('input[data-action], textarea[data-action]')]
      .filter((f) => isTextField(f) && !f.disabled && !f.readOnly && f.getClientRects().length > 0);
    return fields[fields.indexOf(field) + 1] || null;
  }

  // Return in a text field: the app is told; the focus moves on at once where the page knows
  // where it goes, else what is typed next is held until the app has answered.
  function returnIn(field) {
    host.post({ id: field.dataset.action, event: 'submit' });
    const next = nextField(field);
    if (next) next.focus({ preventScroll: true });
    else holdAfter(field);
  }

  // ----- Replaying -----

  // Moves the focus for the page, not as the user's choice; never while an input method
  // composes a word, which a move would commit where it is.
  function focusFor(el) {
    if (!el || el === document.activeElement || composing) return;
    pageFocus = true;
    el.focus({ preventScroll: true });
    pageFocus = false;
  }

  // Where held input goes: the field it was held for, typed into where it is (the focus stays
  // where the user has since put it); else a field that took focus since it was held (the next
  // field the page moved to); else the field the app holds focused, which the page may not have
  // moved to yet (an answer came while other posts waited, or a tap held behind the keys took
  // focus onto its button); else the control that has focus; else the field left.
  function target(from, held) {
    const scope = host.scope();
    if (held) {
      const field = scope.querySelector(`[data-action="${CSS.escape(held)}"]`);
      if (field && isTextField(field)) return field;
    }
    const active = document.activeElement && scope.contains(document.activeElement) ? document.activeElement : null;
    if (active && isTextField(active) && active !== from) return active;
    const wanted = scope.querySelector('[data-focused="true"]');
    const field = wanted && isTextField(wanted) ? wanted
      : active && active !== document.body ? active
        : from && from.isConnected && isTextField(from) && scope.contains(from) ? from : null;
    focusFor(field);
    return field;
  }

  // Replaces `start`..`end` of a field's text with `text`, as an edit of the user's would,
  // remembering what it held for undo.
  function edit(field, start, end, text, undo) {
    undo.push({ field, value: field.value, start: field.selectionStart, end: field.selectionEnd });
    field.setRangeText(text, start, end, 'end');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // Where the word before `at` starts, as Ctrl+Backspace takes it: spaces, then a run of letters
  // and digits (or of other marks).
  function wordStart(text, at) {
    const before = text.slice(0, at).match(/(?:[\p{L}\p{N}_]+|[^\s\p{L}\p{N}_]+)?\s*$/u);
    return at - before[0].length;
  }
  function wordEnd(text, at) {
    const after = text.slice(at).match(/^\s*(?:[\p{L}\p{N}_]+|[^\s\p{L}\p{N}_]+)?/u);
    return at + after[0].length;
  }

  // A correction made in a field: the selection goes, else what the key takes before or after
  // the caret; undo takes back the replay's last edit, else undoes there.
  function correct(field, kind, undo) {
    const { value } = field;
    const start = field.selectionStart ?? value.length;
    const end = field.selectionEnd ?? value.length;
    if (kind === 'undo') {
      const last = undo.pop();
      if (!last) {
        document.execCommand('undo');
        return;
      }
      last.field.value = last.value;
      last.field.setSelectionRange(last.start, last.end);
      last.field.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
    if (kind === 'cut') {
      if (start === end) return;
      navigator.clipboard?.writeText(value.slice(start, end)).catch(() => {});
      edit(field, start, end, '', undo);
      return;
    }
    if (start !== end) {
      edit(field, start, end, '', undo);
    } else if (kind === 'eraseBack' && start > 0) {
      const before = graphemes(value.slice(0, start));
      edit(field, start - before[before.length - 1].length, end, '', undo);
    } else if (kind === 'eraseForward' && end < value.length) {
      edit(field, start, end + graphemes(value.slice(end))[0].length, '', undo);
    } else if (kind === 'eraseWordBack' && start > 0) {
      edit(field, wordStart(value, start), end, '', undo);
    } else if (kind === 'eraseWordForward' && end < value.length) {
      edit(field, start, wordEnd(value, end), '', undo);
    }
  }

  // A key that moves the caret in a field, as the browser moves it: a grapheme (with Ctrl a
  // word) left or right, to the line's start or end (with Ctrl, or in a one-line field, the
  // text's), a line up or down, or the whole text selected (Ctrl+A). With Shift the selection's
  // moving end goes there and its anchor stays; without, an arrow across a selection ends it at
  // that side.
  function moveIn(field, { move, shift, word }) {
    const { value } = field;
    if (move === 'all') {
      field.setSelectionRange(0, value.length, 'forward');
      return;
    }
    const start = field.selectionStart ?? value.length;
    const end = field.selectionEnd ?? value.length;
    if (!shift && start !== end && (move === 'ArrowLeft' || move === 'ArrowRight')) {
      const at = move === 'ArrowLeft' ? start : end;
      field.setSelectionRange(at, at);
      return;
    }
    const backward = field.selectionDirection === 'backward';
    const anchor = backward ? end : start;
    const from = backward ? start : end;
    const multiline = field.tagName === 'TEXTAREA';
    const lineStart = (at) => value.lastIndexOf('\n', at - 1) + 1;
    const lineEnd = (at) => (value.indexOf('\n', at) < 0 ? value.length : value.indexOf('\n', at));
    let to = from;
    if (move === 'ArrowLeft') {
      const before = graphemes(value.slice(0, from));
      to = word ? wordStart(value, from) : from - (before.length ? before[before.length - 1].length : 0);
    } else if (move === 'ArrowRight') {
      to = word ? wordEnd(value, from) : from + (from < value.length ? graphemes(value.slice(from))[0].length : 0);
    } else if (move === 'Home') {
      to = word || !multiline ? 0 : lineStart(from);
    } else if (move === 'End') {
      to = word || !multiline ? value.length : lineEnd(from);
    } else if (!multiline) {
      to = move === 'ArrowUp' ? 0 : value.length;
    } else {
      const column = from - lineStart(from);
      if (move === 'ArrowUp') {
        const here = lineStart(from);
        to = here === 0 ? 0 : Math.min(lineStart(here - 1) + column, here - 1);
      } else {
        const next = lineEnd(from);
        to = next === value.length ? value.length : Math.min(next + 1 + column, lineEnd(next + 1));
      }
    }
    if (shift) field.setSelectionRange(Math.min(anchor, to), Math.max(anchor, to), to < anchor ? 'backward' : 'forward');
    else field.setSelectionRange(to, to);
  }

  // Tab: focus moves to the next control of the top-most layer (Shift: the previous one).
  function tabFrom(el, backwards) {
    const controls = host.tabbable(host.scope());
    if (!controls.length) return false;
    const at = controls.indexOf(el);
    const next = at < 0 ? (backwards ? controls.length - 1 : 0) : (at + (backwards ? -1 : 1) + controls.length) % controls.length;
    controls[next].focus();
    return true;
  }

  // What the user reads for held input: each stretch of text typed between Returns, Tabs and
  // taps, quoted, and with `namingKeys` the keys that typed no text by name; '' when there is
  // nothing to read.
  const keyNames = {
    eraseBack: 'Backspace', eraseForward: 'Delete', eraseWordBack: 'Ctrl+Backspace', eraseWordForward: 'Ctrl+Delete',
    undo: 'Ctrl+Z', cut: 'Ctrl+X', Enter: 'Return', Tab: 'Tab',
  };
  function typedText(keys, { namingKeys = false } = {}) {
    const parts = [];
    let stretch = '';
    const endStretch = () => {
      if (stretch !== '') parts.push(`"${stretch}"`);
      stretch = '';
    };
    for (const { text, edit: kind, key, press: tapped } of keys) {
      if (text !== undefined) {
        stretch += text;
      } else if ((kind === 'eraseBack' || kind === 'eraseWordBack') && stretch !== '') {
        stretch = kind === 'eraseBack' ? graphemes(stretch).slice(0, -1).join('') : stretch.slice(0, wordStart(stretch, stretch.length));
      } else if (key || tapped || (kind && namingKeys)) {
        endStretch();
        if (namingKeys && !tapped) parts.push(keyNames[kind || key]);
      }
    }
    endStretch();
    return parts.join(', ');
  }

  // The control a held press acts on as the page is now: the one pressed, else the one that
  // posts its action now (a picker's choice by its option); none when it is gone.
  function controlOf({ press: control, action }) {
    if (control.isConnected) return control;
    const id = CSS.escape(action.id);
    return host.app.querySelector(`[data-action="${id}"], select[data-picker] option[value="${id}"]`);
  }

  function release() {
    const { from, keys, said, failed, chosen } = hold;
    hold = null;
    if (failed) {
      // Kept where the user can read it until they dismiss it, and typed nowhere.
      const text = typedText(keys.filter((k) => !k.move), { namingKeys: true });
      const tapped = keys.some((k) => k.press);
      if (text || tapped) {
        host.keepStatus([failed, text && `What you typed while waiting was not entered: ${text}.`,
          tapped && 'What you tapped while waiting was not done.'].filter(Boolean).join(' '));
      }
      host.redrawStatus();
      return;
    }
    // The fields show the answers' texts before anything is typed into them, and the focus
    // goes where the app asks for it if it is still on what the action was started from.
    host.showAnsweredTexts();
    const active = document.activeElement;
    if (!active || active === document.body || active === from) target(from);
    const unplaced = [];
    const undone = [];
    const undo = [];
    for (let i = 0; i < keys.length; i += 1) {
      const item = keys[i];
      const { key, shift, edit: kind } = item;
      if (item.press) {
        const control = controlOf(item);
        if (!control || !press(control, item.action)) undone.push(item);
      } else if (key === 'Tab') {
        if (!tabFrom(target(from, item.field) || document.activeElement, shift)) unplaced.push(item);
      } else {
        const field = target(from, item.field);
        let { text } = item;
        if (field && isTextField(field)) {
          if (item.move) {
            moveIn(field, item);
          } else if (text !== undefined) {
            // The text held in a row for the same place goes in at once.
            let { whole } = item;
            while (i + 1 < keys.length && keys[i + 1].text !== undefined && keys[i + 1].field === item.field) {
              i += 1;
              whole ||= keys[i].whole;
              text = keys[i].whole ? keys[i].text : text + keys[i].text;
            }
            if (whole) edit(field, 0, field.value.length, text, undo);
            else edit(field, field.selectionStart ?? field.value.length, field.selectionEnd ?? field.value.length, text, undo);
          } else if (kind) {
            correct(field, kind, undo);
          } else if (field.tagName === 'TEXTAREA') {
            edit(field, field.selectionStart, field.selectionEnd, '\n', undo);
          } else if (field.dataset.action) {
            returnIn(field);
          }
        } else if (field && (key === 'Enter' || text === ' ')) {
          // Pressed on a control: it acts as the key would have made it act.
          if (field.matches('[role="button"][data-action]') && field.tagName !== 'BUTTON') {
            field.dispatchEvent(new KeyboardEvent('keydown', { key: key || text, bubbles: true, cancelable: true }));
          } else {
            field.click();
          }
        } else if (!item.move) {
          unplaced.push(item);
        }
      }
      // What the key or tap started holds what comes after it in turn.
      if (hold) {
        hold.said ||= said;
        for (const rest of keys.slice(i + 1)) holdInput(rest);
        break;
      }
    }
    // A press replayed holds what comes next in turn; the field the user chose meanwhile is still
    // theirs, for what they put in there from now on.
    if (hold && chosen && chosen.isConnected && document.activeElement === chosen) hold.chosen = chosen;
    host.redrawStatus();
    const text = typedText(unplaced, { namingKeys: true });
    if (text) host.keepStatus(`No field was there to take what you typed while Brivel answered: ${text}.`);
    if (undone.length) host.keepStatus('What you tapped while Brivel answered is no longer there, so it was not done.');
  }

  // Released once every action it waits for is answered, the page has caught up, and no input
  // method is composing a word.
  function releaseWhenAnswered() {
    if (hold && host.answered() >= hold.until && host.caughtUp() && !composing) release();
    else host.redrawStatus();
  }

  return {
    keydown,
    returnIn,
    tap,
    press,
    holdAfter,
    releaseWhenAnswered,
    focusFor,
    // Whether the page itself is moving the focus now (focusFor), not the user.
    movingFocus: () => pageFocus,
    // The action numbered `index` (counted as host.posted() counts) did not go through, for
    // `why`: what is held behind it is typed nowhere.
    failed(index, why) {
      if (hold && index < hold.until) hold.failed = why;
    },
    // What the status line says of typing held now.
    heldText() {
      const text = hold && hold.said && !hold.failed ? typedText(hold.keys) : '';
      return text ? `Brivel has not answered yet: what you typed, ${text}, goes in once it does.` : '';
    },
    // Whether an input method is composing a word while typing is held, in the field of `id`
    // (its text is not posted until the word is in and taken out again) or in `field`.
    composingIn: (id) => Boolean(composing && [...composing.kept.keys()].some((f) => f.dataset.action === id)),
    composingHeld: (field) => Boolean(composing && composing.kept.has(field)),
    // Whether focus moves now because an input method composes a held word (not the user's).
    focusByComposition: () => Boolean(composing && composing.held),
    // Whether an input method is composing a word: the page neither moves the focus nor sets a
    // selection then, which would commit the word where it is.
    composingNow: () => Boolean(composing),
  };
};
