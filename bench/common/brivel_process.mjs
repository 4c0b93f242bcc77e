// What the page benchmarks share: their options, the fixture's runs, and the shipped `brivel`
// started on a copy of a seeded data folder and stopped again.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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

// The CPU time in ms that thread `tid` of a process (its main thread: the process id) has spent
// so far, from the kernel's count of its time on a CPU.
export const threadCpu = (tid) => Number(readFileSync(`/proc/${tid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;

// The resident memory of process `pid` in MB, or (`field` VmHWM) the most it has held since it
// started.
export const rssMB = (pid, field = 'VmRSS') => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.replace(/\D+/g, '')) / 1024;
};

// Waits until the main thread of process `pid` is at rest: it spent less than 2 ms of CPU in
// half a second. Resolves with its CPU time when that half second began (at most two minutes on).
export async function atRest(pid) {
  const samples = [threadCpu(pid)];
  for (let i = 0; i < 1200; i += 1) {
    await new Promise((r) => setTimeout(r, 100));
    samples.push(threadCpu(pid));
    if (samples.length > 5 && samples.at(-1) - samples.at(-6) < 2) return samples.at(-6);
  }
  return samples.at(-1);
}
