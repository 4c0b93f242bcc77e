// What every page benchmark says at its end: each goal beside its figure, met or not, and an exit
// code that tells a script whether every goal was met.
//
// A figure and its floor are each the median of several runs taken alternately (`alternate`), so
// a machine that slows down for a while slows both; a ratio divides the figure's median by the
// floor's median, never one run by one run.
//
//   const verdict = new Verdict();
//   verdict.atMost('rows sent at 50,000 bills', 212.4, 300, 'ms');
//   verdict.ratioAtMost('CPU to rows, against the sqlite3 read', ours, floor, 2.5);
//   verdict.finish();   // prints the table and sets process.exitCode (1 when a goal is missed)

export const median = (values) => {
  const sorted = [...values].filter((v) => v !== undefined && !Number.isNaN(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Runs each of `measures` (async functions, each giving one run's figures) `runs` times, in an
// order that turns from round to round (a b c, b c a, c a b, ...), so that no measure always comes
// first on a machine warming up or last on one slowing down. Resolves with each measure's runs,
// in the order the measures were given.
export async function alternate(measures, runs) {
  const results = measures.map(() => []);
  for (let round = 0; round < runs; round++) {
    for (let k = 0; k < measures.length; k++) {
      const i = (round + k) % measures.length;
      results[i].push(await measures[i](round));
    }
  }
  return results;
}

const format = (value, unit) => {
  if (typeof value !== 'number' || Number.isNaN(value)) return 'none';
  const digits = Math.abs(value) >= 100 ? 0 : Math.abs(value) >= 10 ? 1 : 2;
  return `${value.toFixed(digits)}${unit === 'x' ? 'x' : unit ? ` ${unit}` : ''}`;
};

export class Verdict {
  constructor(title = 'Goals') {
    this.title = title;
    this.lines = [];
  }

  // A figure that must not exceed `goal`. A figure that could not be taken (NaN) misses.
  atMost(name, value, goal, unit = '') {
    this.lines.push({ name, shown: format(value, unit), goal: `<= ${format(goal, unit)}`, met: value <= goal });
    return value <= goal;
  }

  // A figure divided by its floor (both medians) that must not exceed `goal`.
  ratioAtMost(name, value, floor, goal, unit = 'ms') {
    const ratio = value / floor;
    this.lines.push({
      name,
      shown: `${format(ratio, 'x')} (${format(value, unit)} against ${format(floor, unit)})`,
      goal: `<= ${format(goal, 'x')}`,
      met: ratio <= goal,
    });
    return ratio <= goal;
  }

  // Prints every goal with met or NOT MET, and sets the process's exit code to 1 when one was missed.
  finish() {
    const width = Math.max(...this.lines.map((l) => l.name.length), 4);
    const shownWidth = Math.max(...this.lines.map((l) => l.shown.length), 6);
    console.log(`\n${this.title}:`);
    for (const l of this.lines) {
      console.log(`  ${l.name.padEnd(width)}  ${l.shown.padStart(shownWidth)}  goal ${l.goal.padEnd(10)}  ${l.met ? 'met' : 'NOT MET'}`);
    }
    const missed = this.lines.filter((l) => !l.met).length;
    console.log(missed ? `${missed} of ${this.lines.length} goals missed` : `all ${this.lines.length} goals met`);
    if (missed) process.exitCode = 1;
    return missed === 0;
  }
}
