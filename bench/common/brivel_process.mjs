// What the page benchmarks share: their options, the fixture's runs, and the shipped `brivel`
// started on a copy of a seeded data folder and stopped again.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
};

// Runs `path` to its end; rejects unless it exits with 0.
export function run(path, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, args, { stdio: ['ignore', 'ignore', 'inherit'] });
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${path} exited with ${code}`))));
  });
}

// Starts `program` on a copy of `seeded` (an empty folder without one); resolves once it has
// printed its page's address, with the time of the exec and how long the address took.
export function startProgram(program, seeded, { prefix = 'brivel-bench-run-', stderr = 'inherit' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  if (seeded) cpSync(seeded, dir, { recursive: true });
  return new Promise((resolve, reject) => {
    const began = performance.now();
    const child = spawn(program, ['--data-dir', dir, '--port', '0'], { stdio: ['ignore', 'pipe', stderr] });
    createInterface({ input: child.stdout }).on('line', (line) => {
      const url = line.trim();
      if (/^http:\/\/127\.0\.0\.1:\d+\/\?secret=/.test(url)) {
        resolve({ child, dir, url, began, address: performance.now() - began });
      }
    });
    child.once('exit', (code) => reject(new Error(`brivel exited with ${code}`)));
  });
}

// Stops a started program and removes its folder.
export async function stopProgram({ child, dir }) {
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
  rmSync(dir, { recursive: true, force: true });
}
