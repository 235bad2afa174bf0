// What a running program uses, read from /proc: memory (now and at its peak since the last
// reset), CPU time and bytes read.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const kib = (app, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]);

/** Resident memory now, in MiB. */
export const rssMib = (app) => kib(app, 'VmRSS') / 1024;
/** The resident peak since the start or the last resetPeak, in MiB. */
export const peakMib = (app) => kib(app, 'VmHWM') / 1024;
/** Starts the resident peak again from what is resident now. */
export const resetPeak = (app) => writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');

/** CPU seconds (user + system) the program has spent so far. */
export function cpuSeconds(app) {
  const stat = readFileSync(`/proc/${app.proc.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
}

/** Bytes the program has read from files and sockets so far. */
export const readBytes = (app) => Number(/^rchar: (\d+)$/m.exec(readFileSync(`/proc/${app.proc.pid}/io`, 'utf8'))[1]);

/** Whether no thread of the program is running or waiting to run (state R in /proc). */
export function allThreadsAsleep(app) {
  const dir = `/proc/${app.proc.pid}/task`;
  return readdirSync(dir).every((tid) => {
    try {
      const stat = readFileSync(`${dir}/${tid}/stat`, 'utf8');
      return stat[stat.lastIndexOf(')') + 2] !== 'R';
    } catch {
      return true;  // the thread has ended
    }
  });
}

/**
 * Waits until every thread of the program has been asleep at `settled` looks in a row, 10 ms
 * apart: the work it was doing has ended, whatever the machine's load made it take.
 */
export async function untilAsleep(app, { settled = 5, timeoutMs = 120000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (let quiet = 0; quiet < settled;) {
    if (Date.now() > end) throw new Error(`the program was still running after ${timeoutMs} ms`);
    quiet = allThreadsAsleep(app) ? quiet + 1 : 0;
    await new Promise((r) => setTimeout(r, 10));
  }
}
