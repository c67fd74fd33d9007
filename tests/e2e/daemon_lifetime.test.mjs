// The daemon's `run` process lives no longer than the app: it dies with an app that is killed,
// and one left behind by an earlier app is ended when the next one starts.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { AppSession, daemonDir, daemonLog, installLayout } from './harness.mjs';

const layout = installLayout();
after(() => fs.rmSync(layout, { recursive: true, force: true }));

// A HOME whose device is paired, so the app starts the daemon as it starts.
function pairedHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnh-'));
  fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700 });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'), '{"deviceToken":"tok"}');
  return home;
}

// A process that exists and has not ended (a zombie has).
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch (_) {
    return false;
  }
}

// The pids of the fake's `run` processes started with this HOME that still run.
function runningDaemons(home) {
  return daemonLog(home, 'invoke').filter((e) => e.sub === 'run' && running(e.pid)).map((e) => e.pid);
}

test('a killed app takes its daemon with it', async () => {
  const home = pairedHome();
  const app = await AppSession.start({ binary: path.join(layout, 'bin', 'halvane'), home });
  try {
    const [daemon] = await app.waitFor(() => {
      const pids = runningDaemons(home);
      return pids.length === 1 ? pids : null;
    }, 15000);
    const pid = app.appPid();
    assert.ok(pid);
    process.kill(pid, 'SIGKILL');
    await app.waitFor(() => !running(daemon), 5000);
    assert.deepEqual(runningDaemons(home), []);
  } finally {
    await app.stop();
    for (const pid of runningDaemons(home)) process.kill(pid, 'SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('a daemon left by an earlier app is ended when the next one starts', async () => {
  const home = pairedHome();
  // The leftover runs exactly the command the app would run, and is not the app's child.
  const dir = daemonDir(layout);
  const leftover = spawn(path.join(dir, 'node'),
    [path.join(dir, 'app', 'node_modules', '@halvane', 'daemon', 'index.js'), 'run'],
    { env: { ...process.env, HOME: home }, stdio: 'ignore', detached: true });
  await new Promise((resolve) => setTimeout(resolve, 300));
  fs.writeFileSync(path.join(home, '.halvane', 'daemon-run.pid'), `${leftover.pid}\n`, { mode: 0o600 });
  const app = await AppSession.start({ binary: path.join(layout, 'bin', 'halvane'), home });
  try {
    await app.waitFor(() => !running(leftover.pid), 5000);
    // One daemon runs now: the app's own.
    const pids = await app.waitFor(() => {
      const p = runningDaemons(home);
      return p.length === 1 ? p : null;
    }, 15000);
    assert.notEqual(pids[0], leftover.pid);
    const status = await app.invoke('daemon_status');
    assert.equal(status.value.running, true);
    await app.invoke('daemon_stop');
  } finally {
    await app.stop();
    try { leftover.kill('SIGKILL'); } catch (_) { /* gone */ }
    for (const pid of runningDaemons(home)) process.kill(pid, 'SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  }
});
