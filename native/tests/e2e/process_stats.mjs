// What a running program and the processes it started cost, read from /proc: processor time per process and per
// thread, context switches per thread (a thread that sleeps and wakes switches once per wake-up), proportional and
// private resident memory.

import { execFileSync } from "node:child_process";
import { open, readFile, readdir } from "node:fs/promises";

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

async function readOrNull(file) {
  try {
    return await readFile(file, "utf8");
  } catch {
    return null; // the process or thread ended meanwhile
  }
}

/// `root` and every process below it.
export async function processTree(root) {
  const children = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readOrNull(`/proc/${entry}/stat`);
    if (stat === null) continue;
    const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const all = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

/// The web engine's name for a process (its --type=), "browser" for the program itself.
async function processKind(pid) {
  // The web engine's processes rewrite their command line into one text with spaces.
  const command = ((await readOrNull(`/proc/${pid}/cmdline`)) ?? "").replaceAll("\0", " ");
  return /--type=(\S+)/.exec(command)?.[1] ?? "browser";
}

function parseStat(text) {
  const name = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")"));
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  return { name, ticks: Number(fields[11]) + Number(fields[12]) };
}

function switchesOf(status) {
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
  return field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches");
}

/// Processor ticks and context switches of every process below `root` and of each of its threads.
export async function sample(root) {
  const processes = [];
  for (const pid of await processTree(root)) {
    const stat = await readOrNull(`/proc/${pid}/stat`);
    if (stat === null) continue;
    const threads = [];
    for (const tid of (await readdir(`/proc/${pid}/task`).catch(() => [])).map(Number)) {
      const [threadStat, threadStatus] = [
        await readOrNull(`/proc/${pid}/task/${tid}/stat`),
        await readOrNull(`/proc/${pid}/task/${tid}/status`),
      ];
      if (threadStat === null || threadStatus === null) continue;
      threads.push({ tid, ...parseStat(threadStat), switches: switchesOf(threadStatus) });
    }
    processes.push({ pid, kind: await processKind(pid), ticks: parseStat(stat).ticks, threads });
  }
  return { at: performance.now(), processes };
}

/// What happened between two samples: seconds of processor time per process and per thread, wake-ups per second
/// per thread. Processes and threads that ended meanwhile are not counted.
export function difference(before, after) {
  const seconds = (after.at - before.at) / 1000;
  const processes = [];
  for (const now of after.processes) {
    const then = before.processes.find((p) => p.pid === now.pid);
    if (!then) continue;
    const threads = [];
    for (const thread of now.threads) {
      const earlier = then.threads.find((t) => t.tid === thread.tid);
      if (!earlier) continue;
      threads.push({
        name: thread.name,
        tid: thread.tid,
        cpuSeconds: (thread.ticks - earlier.ticks) / TICKS_PER_SECOND,
        wakeupsPerSecond: (thread.switches - earlier.switches) / seconds,
      });
    }
    threads.sort((a, b) => b.cpuSeconds - a.cpuSeconds || b.wakeupsPerSecond - a.wakeupsPerSecond);
    processes.push({ pid: now.pid, kind: now.kind, cpuSeconds: (now.ticks - then.ticks) / TICKS_PER_SECOND, threads });
  }
  processes.sort((a, b) => b.cpuSeconds - a.cpuSeconds);
  return {
    seconds,
    cpuSeconds: processes.reduce((sum, p) => sum + p.cpuSeconds, 0),
    processes,
  };
}

const PAGE_KIB = 4;

/// The physical pages that `pid` has resident, added to `pages`; false when the kernel hides their frame numbers
/// (reading them needs CAP_SYS_ADMIN).
async function addResidentPages(pid, pages) {
  const smaps = await readOrNull(`/proc/${pid}/smaps`);
  if (smaps === null) return true;
  const ranges = [];
  let current = null;
  for (const line of smaps.split("\n")) {
    const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (range) {
      current = { start: BigInt("0x" + range[1]), end: BigInt("0x" + range[2]), rss: 0 };
      ranges.push(current);
    } else if (current && line.startsWith("Rss:")) {
      current.rss = Number(/(\d+)/.exec(line)[1]);
    }
  }
  let file;
  try {
    file = await open(`/proc/${pid}/pagemap`, "r");
  } catch {
    return true;
  }
  let visible = true;
  try {
    for (const { start, end, rss } of ranges) {
      if (rss === 0) continue;
      const count = Number((end - start) / 4096n);
      const buffer = Buffer.alloc(count * 8);
      await file.read(buffer, 0, buffer.length, Number((start / 4096n) * 8n));
      for (let i = 0; i < count; i++) {
        const entry = buffer.readBigUInt64LE(i * 8);
        if (!(entry >> 63n)) continue; // not present
        const frame = entry & ((1n << 55n) - 1n);
        if (frame === 0n) visible = false;
        else pages.add(frame);
      }
    }
  } finally {
    await file.close();
  }
  return visible;
}

/// The resident memory of every process below `root` with each physical page counted once, in KiB: what the
/// processes hold whatever other programs share it (a library's page mapped by another program too counts in full,
/// where PSS would split it). Null when the kernel hides frame numbers from this user.
export async function ownResidentKiB(root) {
  const pages = new Set();
  for (const pid of await processTree(root)) {
    if (!(await addResidentPages(pid, pages))) return null;
  }
  return pages.size * PAGE_KIB;
}

/// Resident memory of every process below `root`, in KiB: proportional shares (a page shared with other processes
/// of the machine split among them), private pages and, when readable, each page of the processes counted once.
export async function memory(root) {
  const each = [];
  for (const pid of await processTree(root)) {
    const rollup = await readOrNull(`/proc/${pid}/smaps_rollup`);
    if (rollup === null) continue;
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
    each.push({
      pid,
      kind: await processKind(pid),
      pssKiB: field("Pss"),
      privateKiB: field("Private_Clean") + field("Private_Dirty"),
    });
  }
  return {
    pssKiB: each.reduce((sum, p) => sum + p.pssKiB, 0),
    privateKiB: each.reduce((sum, p) => sum + p.privateKiB, 0),
    ownKiB: await ownResidentKiB(root),
    each,
  };
}
