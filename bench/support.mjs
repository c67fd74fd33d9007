// What the benchmarks in node share: the median, the summary line and running a program until it
// prints what is timed.
import { spawn } from 'node:child_process';

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A line of the table that scripts/bench ends with: name, figure, reference, ratio, goal.
export function summary(name, figure, reference, ratio, goal = '-') {
  console.log(['summary', name, figure, reference, ratio.toFixed(2), goal].join('\t'));
}

// Starts a program in a process group of its own and resolves with the first match of `re` on
// `stream`, the wall-clock start and the milliseconds from the start to the match; the whole group
// is ended then (the app outlives a killed dbus-run-session otherwise, and its open pipes would keep
// the benchmark running).
export function runUntil(cmd, args, env, stream, re, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const t0 = process.hrtime.bigint();
    // The other stream is dropped: unread, a full pipe would stall the program.
    const io = stream === 'stdout' ? ['ignore', 'pipe', 'ignore'] : ['ignore', 'ignore', 'pipe'];
    const p = spawn(cmd, args, { env, stdio: io, detached: true });
    const killGroup = () => { try { process.kill(-p.pid, 'SIGKILL'); } catch (_) { /* gone */ } };
    let text = '';
    const timer = setTimeout(() => {
      killGroup();
      reject(new Error(`${args.join(' ')} timed out; its ${stream}:\n${text.slice(-2000)}`));
    }, timeoutMs);
    let matched = false;
    // Ending before the line came is a failure; its stream ends once the program and its children are gone.
    p[stream].on('end', () => {
      if (matched) return;
      clearTimeout(timer);
      killGroup();
      reject(new Error(`${args.join(' ')} ended early; its ${stream}:\n${text.slice(-2000)}`));
    });
    p[stream].on('data', (d) => {
      if (matched) return;
      text += d.toString();
      const m = text.match(re);
      if (!m) return;
      matched = true;
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      clearTimeout(timer);
      const done = () => resolve({ m, started, ms });
      if (p.exitCode !== null || p.signalCode !== null) done();
      else p.once('exit', done);
      killGroup();
    });
  });
}
