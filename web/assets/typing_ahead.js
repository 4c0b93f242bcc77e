// Typing ahead of the app's answers: what the user types while an action they started (Return
// in a field, a tap on a control) is still unanswered. app.js makes one with the page's own
// parts (`host`, below) and routes keys, Return, taps and every answer through it.
//
// Moved at once. Return in a field that goes on to the next one (enterkeyhint "next") moves the
// focus to the next text field of its form on the page at once, and tells the app, which moves
// its own focus there too. Nothing is held then: every key, correction, paste, dictated text and
// input method's word goes where the caret now is, by the browser's own editing.
//
// Held. After any other Return (a field's own next step) or a tap (Save, which empties the form
// for the next bill), what is typed before every action posted until then is answered is held,
// however long that takes, rather than typed into the field being left or onto the button
// tapped: text (keys, pastes, dictation, a word an input method commits), Backspace, Delete,
// word deletions (Ctrl+Backspace, Ctrl+Delete), cut (Ctrl+X), undo (Ctrl+Z), Return, Tab, and
// taps made meanwhile, each as a key or as the browser's input kind. A key with another modifier
// (a shortcut), keys of a composition, and keys typed into a field the user clicked into meanwhile
// go on at once; a word composed while typing is held is taken out of its field when committed
// and held, and the focus the input method moved to compose it goes back (and is not reported).
//
// Replayed. Once those actions are answered, the page has caught up and no word is being
// composed, the held input is typed in order where focus went: text and corrections into the
// field that has focus (undo takes back what the replay typed, else undoes there), Return there
// as Return (whose next step holds what follows again), Tab to the next control, Return and
// Space on a control pressing it, taps as taps. Where focus went nowhere, the field the app holds
// focused (else the one left) takes it.
//
// Said. Held typing is told on the status line once it has waited a second, as it will be
// entered. Typing held behind an action that did not go through is typed nowhere (focus did not
// go where the user meant): the status line says what it was and keeps saying it until the user
// dismisses it; so is text that found no field to go into.
//
// host: { app, scope(), tabbable(scope), post(action), posted(), answered(), caughtUp(),
//         isTextField(el), graphemes(text), redrawStatus(), keepStatus(text) }
// tabbable(scope): the controls Tab reaches in scope, in their order.
// keepStatus(text): a status the user must dismiss themselves.
window.brivelTypingAhead = (host) => {
  'use strict';

  const { isTextField, graphemes } = host;
  let hold = null;  // { from, until, keys: [item], chosen, said, failed }
  let composing = null;  // { held, focused, kept: Map(field -> { value, start, end }) }: see compositionstart below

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

  // Whether what `event` types is held: it is, unless typed into a field the user clicked into
  // meanwhile.
  const holds = (event) => hold && !(hold.chosen && event.target === hold.chosen);

  // The corrections a key makes, by the key (with Ctrl) and by the browser's input kind.
  const correctionKeys = { Backspace: 'eraseWordBack', Delete: 'eraseWordForward', z: 'undo', Z: 'undo', x: 'cut', X: 'cut' };
  const correctionKinds = {
    deleteContentBackward: 'eraseBack', deleteContentForward: 'eraseForward', deleteWordBackward: 'eraseWordBack',
    deleteWordForward: 'eraseWordForward', historyUndo: 'undo', deleteByCut: 'cut',
  };

  // Keeps a key typed while the answer is awaited; false for a key that goes on at once.
  function keydown(event) {
    if (!holds(event) || event.isComposing || event.metaKey || event.altKey) return false;
    const { key } = event;
    let item = null;
    if (event.ctrlKey) {
      if (!(key === 'Backspace' || key === 'Delete' || (!event.shiftKey && correctionKeys[key]))) return false;
      item = { edit: correctionKeys[key] };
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
    holdInput(item);
    return true;
  }

  // Text and corrections put in without a key of their own (a paste, a word an input method or
  // dictation commits at once, a suggestion taken, a phone keyboard's deletions) are held as
  // keys are; a paste is held from the clipboard, below, wherever it is made. A drop goes where
  // it is dropped: the user chose that field, as with a click.
  document.addEventListener('beforeinput', (event) => {
    const type = event.inputType;
    if (!holds(event) || event.isComposing || type === 'insertCompositionText') return;
    if (type === 'insertFromDrop') {
      if (isTextField(event.target)) hold.chosen = event.target;
      return;
    }
    let item;
    if (type === 'insertLineBreak' || type === 'insertParagraph') item = { key: 'Enter' };
    else if (correctionKinds[type]) item = { edit: correctionKinds[type] };
    else if (type.startsWith('insert')) item = { text: event.data ?? event.dataTransfer?.getData('text/plain') ?? '' };
    else return;
    event.preventDefault();
    if (item.text !== '') holdInput(item);
  }, true);
  // A paste made on the button just tapped (Save) is meant for the field that comes next.
  document.addEventListener('paste', (event) => {
    const text = holds(event) && event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    if (!text) return;
    event.preventDefault();
    holdInput({ text });
  }, true);

  // An input method composes its word in a field (the one that has focus, or the one last typed
  // in when a button has it, which it then focuses), and nothing keeps it from there: while
  // typing is held, the word it commits is taken out of that field again and held, and the focus
  // goes back where it was. Until then renders leave the fields alone, nothing of the word is
  // posted, the focus it moves is not reported, and nothing held is replayed (focus moved now
  // would commit the word where it is).
  document.addEventListener('compositionstart', (event) => {
    const held = Boolean(holds(event));
    const fields = held ? [...host.scope().querySelectorAll('input, textarea')].filter(isTextField) : [];
    composing = {
      held,
      focused: document.activeElement,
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
    if (was && was.held && hold && was.focused && was.focused.isConnected && document.activeElement !== was.focused) {
      was.focused.focus({ preventScroll: true });
    }
    composing = null;
    if (taken && event.data && hold) holdInput({ text: event.data });
    releaseWhenAnswered();
  }, true);

  // A field the user clicks into while keys are held takes the keys they type from then on.
  document.addEventListener('pointerdown', (event) => {
    const field = event.target.closest && event.target.closest('input, textarea');
    if (hold && field && isTextField(field)) hold.chosen = field;
  }, true);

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

  // Posts a tap (or another `event`) on `control`, and holds what is typed after it. A tap made
  // while input typed before it is still held waits behind it, so that what it types (the cost
  // typed after Return) is in before the tap acts (Save).
  function tap(control, event) {
    if (hold && hold.keys.length) {
      hold.keys.push({ tap: control, id: control.dataset.action, event });
      return;
    }
    host.post({ id: control.dataset.action, event });
    holdAfter(control);
  }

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

  // Where held input goes: a field that took focus since it was held (the next field the page
  // moved to, one the user chose); else the field the app holds focused, which the page may not
  // have moved to yet (an answer came while other posts waited, or a tap held behind the keys
  // took focus onto its button); else the control that has focus; else the field left.
  function target(from) {
    const scope = host.scope();
    const active = document.activeElement && scope.contains(document.activeElement) ? document.activeElement : null;
    if (active && isTextField(active) && active !== from) return active;
    const wanted = scope.querySelector('[data-focused="true"]');
    const field = wanted && isTextField(wanted) ? wanted
      : active && active !== document.body ? active
        : from && from.isConnected && isTextField(from) && scope.contains(from) ? from : null;
    if (field && field !== document.activeElement) field.focus({ preventScroll: true });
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

  // Tab: focus moves to the next control of the top-most layer (Shift: the previous one).
  function tabFrom(el, backwards) {
    const controls = host.tabbable(host.scope());
    if (!controls.length) return;
    const at = controls.indexOf(el);
    const next = at < 0 ? (backwards ? controls.length - 1 : 0) : (at + (backwards ? -1 : 1) + controls.length) % controls.length;
    controls[next].focus();
  }

  // The text of held input as the user would read it back: each stretch typed between Returns,
  // Tabs and taps, quoted; '' when it holds no text.
  function typedText(keys) {
    const stretches = [''];
    for (const { text, edit: kind } of keys) {
      const last = stretches.length - 1;
      if (text !== undefined) stretches[last] += text;
      else if (kind === 'eraseBack') stretches[last] = graphemes(stretches[last]).slice(0, -1).join('');
      else if (kind === 'eraseWordBack') stretches[last] = stretches[last].slice(0, wordStart(stretches[last], stretches[last].length));
      else if (!kind && stretches[last] !== '') stretches.push('');  // Return, Tab or a tap
    }
    return stretches.filter((s) => s !== '').map((s) => `"${s}"`).join(', ');
  }

  function release() {
    const { from, keys, said, failed } = hold;
    hold = null;
    if (failed) {
      // Kept where the user can read it until they dismiss it, and typed nowhere.
      const text = typedText(keys);
      const tapped = keys.some((k) => k.tap);
      if (text || tapped) {
        host.keepStatus([failed, text && `What you typed while waiting was not entered: ${text}.`,
          tapped && 'What you tapped while waiting was not done.'].filter(Boolean).join(' '));
      }
      host.redrawStatus();
      return;
    }
    let unplaced = '';
    const undo = [];
    for (let i = 0; i < keys.length; i += 1) {
      const { key, shift, edit: kind } = keys[i];
      if (keys[i].tap) {
        const { tap: control, id, event } = keys[i];
        const now = control.isConnected ? control : host.app.querySelector(`[data-action="${CSS.escape(id)}"]`);
        if (now) tap(now, event);
      } else if (key === 'Tab') {
        tabFrom(target(from) || document.activeElement, shift);
      } else {
        const field = target(from);
        let { text } = keys[i];
        if (field && isTextField(field)) {
          if (text !== undefined) {
            // The text held in a row goes in at once.
            while (i + 1 < keys.length && keys[i + 1].text !== undefined) text += keys[++i].text;
            edit(field, field.selectionStart ?? field.value.length, field.selectionEnd ?? field.value.length, text, undo);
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
        } else if (text !== undefined) {
          unplaced += text;
        }
      }
      // What the key or tap started holds what comes after it in turn.
      if (hold) {
        hold.said ||= said;
        for (const rest of keys.slice(i + 1)) holdInput(rest);
        break;
      }
    }
    host.redrawStatus();
    if (unplaced.trim()) host.keepStatus(`No field was there to take what you typed while Brivel answered: "${unplaced}".`);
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
    holdAfter,
    releaseWhenAnswered,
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
  };
};
