// What the tray program costs while it sits in the tray, and how long the page waits for answers while it works.
//
//   node native/bench/idle.bench.mjs [--build build-rel] [--mb 300] [--idle 60] [--rescans 3] [--refreshes 21]
//                                    [--discard-after MS] [--json FILE]
//
// Runs the program of the build folder (a Release build: cmake -S native -B build-rel -G Ninja
// -DCMAKE_BUILD_TYPE=Release) on the end-to-end harness's throw-away desktop (Xvfb, openbox, trayer) and prints:
// - the processor time of all its processes over an idle stretch (--idle seconds) with the window never shown since
//   start-up, and again after the window was shown and hidden, with the busiest process's threads and every thread
//   that woke more than twice a second;
// - the resident memory (PSS and private, every process) at the end of each of those stretches;
// - the longest wait of the page for an answer during the first import at start-up (the page calling
//   get_stats_today in a loop from the moment its bridge is up) and while a rescan started from the page runs (the
//   page calling get_settings in a loop);
// - the time from a tray click to the window's figures drawn: the first picture of the window, captured over and
//   over after the click, that equals the settled one, whose figures are checked against the store;
// - in a second run on a store of 200,000 rows, the median of the page's seven-call refresh after a write.
// --discard-after shortens how long the window stays hidden before its page is discarded (ten minutes in the
// program), so that the idle stretches measure a discarded page and the shows its reload.
// The log tree comes from the corpus generator (../shared/tools/gen_corpus.py, or VELMORA_CORPUS_TOOL), made once
// into BUILD/bench-corpus/. Not part of `make test`: it takes about five minutes.

import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { appendFile, mkdir, readdir, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { loadavg } from "node:os";
import { fileURLToPath } from "node:url";
import { parseArgs, promisify } from "node:util";

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, "../..");

const { values: options } = parseArgs({
  options: {
    build: { type: "string", default: "build-rel" },
    mb: { type: "string", default: "300" },
    idle: { type: "string", default: "60" },
    rescans: { type: "string", default: "3" },
    refreshes: { type: "string", default: "21" },
    "discard-after": { type: "string" },
    json: { type: "string" },
  },
});
const BUILD = path.resolve(REPO, options.build);
process.env.VELMORA_BUILD_DIR = BUILD;
process.env.VELMORA_E2E_ARTEFACTS ??= path.join(BUILD, "bench-idle");
const IDLE_SECONDS = Number(options.idle);

// The harness reads the build folder when it is loaded.
const { Desktop, sleep, waitFor } = await import("../tests/e2e/desktop.mjs");
const { PAGE_ORIGIN, ProgramRun, driver, formatEur, makeHome } = await import("../tests/e2e/program.mjs");
const { default: CDP } = await import("../tests/e2e/node_modules/chrome-remote-interface/index.js");
const stats = await import("../tests/e2e/process_stats.mjs");

const WINDOW = { width: 380, height: 500 };
const round = (value, digits = 1) => Number(value.toFixed(digits));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/// The generated log tree of `mb` megabytes, made once.
async function corpus(mb) {
  const folder = path.join(BUILD, "bench-corpus", `mb${mb}`);
  const projects = path.join(folder, ".claude", "projects");
  if (!(await stat(projects).catch(() => null))) {
    const tool = process.env.VELMORA_CORPUS_TOOL ?? path.resolve(REPO, "../shared/tools/gen_corpus.py");
    console.log(`# generating a ${mb} MB log tree with ${tool}`);
    await run("python3", [tool, "--out", folder, "--mb", String(mb)], { maxBuffer: 16 * 1024 * 1024 });
  }
  return projects;
}

/// The page's debugging target, found as soon as it exists.
async function pageClient(port, timeoutMs = 30000) {
  const target = await waitFor(
    "the page's debugging target",
    async () => (await CDP.List({ host: "127.0.0.1", port })).find((t) => t.type === "page" && t.url.startsWith(PAGE_ORIGIN + "/")),
    timeoutMs,
    20,
  );
  const client = await CDP({ host: "127.0.0.1", port, target });
  return {
    client,
    async evaluate(expression) {
      const { result, exceptionDetails } = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    },
    close: () => client.close(),
  };
}

// Page-side helpers, evaluated in the page: the bridge once it is defined, and a summary of call waits.
const PAGE_PRELUDE = `
  const ipc = await (async () => {
    for (let i = 0; i < 500 && window.__VELMORA_IPC__ === undefined; i++) await new Promise((r) => setTimeout(r, 10));
    return window.__VELMORA_IPC__;
  })();
  const summary = (waits) => {
    const sorted = [...waits].sort((a, b) => a - b);
    return { calls: waits.length, maxMs: sorted.at(-1) ?? 0, medianMs: sorted[Math.floor(sorted.length / 2)] ?? 0 };
  };`;

/// The page's waits for get_stats_today from the moment its bridge is up until the first import's usage-updated
/// event (or 60 s).
async function firstImportWaits(program, startedAt) {
  const page = await pageClient(program.debugPort);
  try {
    const result = await page.evaluate(`(async () => {
      ${PAGE_PRELUDE}
      // The bridge is up once a call that needs no store is answered.
      const t0 = performance.now();
      await ipc.invoke("plugin:app|version");
      const bridgeMs = performance.now() - t0;
      const startedAt = Date.now();
      let updatedAt = null;
      ipc.listen("usage-updated", () => { updatedAt ??= Date.now(); });
      // Each call that needs the store is followed by one that does not (answered on the main thread), whose waits
      // tell what the bridge and the page itself (its own drawing as its figures arrive) add to every wait.
      const waits = [];
      const storelessWaits = [];
      let longestAt = 0;
      // The page's own long tasks (its drawing, its scripts) hold every answer back while they run.
      const longTasks = [];
      new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
      while ((updatedAt === null || Date.now() - updatedAt < 1000) && Date.now() - startedAt < 60000) {
        const t = performance.now();
        await ipc.invoke("get_stats_today");
        const wait = performance.now() - t;
        if (wait > Math.max(0, ...waits)) longestAt = Date.now();
        waits.push(wait);
        const s = performance.now();
        await ipc.invoke("plugin:app|version");
        storelessWaits.push(performance.now() - s);
      }
      return {
        ...summary(waits),
        storeless: summary(storelessWaits),
        longestPageTaskMs: Math.max(0, ...longTasks),
        bridgeMs,
        startedAt,
        updatedAt,
        longestAt,
      };
    })()`);
    return {
      ...result,
      loopFromStartMs: result.startedAt - startedAt,
      longestFromStartMs: result.longestAt - startedAt,
      importEndFromStartMs: result.updatedAt === null ? null : result.updatedAt - startedAt,
    };
  } finally {
    await page.close();
  }
}

/// The page's waits for get_settings while a rescan it started runs.
async function rescanWaits(program) {
  const page = await pageClient(program.debugPort);
  try {
    return await page.evaluate(`(async () => {
      ${PAGE_PRELUDE}
      const t0 = performance.now();
      let done = false;
      const rescan = ipc.invoke("trigger_rescan").finally(() => { done = true; });
      const waits = [];
      while (!done) {
        const t = performance.now();
        await ipc.invoke("get_settings");
        waits.push(performance.now() - t);
      }
      await rescan;
      return { ...summary(waits), rescanMs: performance.now() - t0 };
    })()`);
  } finally {
    await page.close();
  }
}

/// The seven calls of the page's refresh, each refresh after a write of the settings.
async function refreshTimes(program, count) {
  const page = await pageClient(program.debugPort);
  try {
    return await page.evaluate(`(async () => {
      ${PAGE_PRELUDE}
      const settings = await ipc.invoke("get_settings");
      const times = [];
      for (let i = 0; i < ${count}; i++) {
        await ipc.invoke("save_settings", { settings });
        const t = performance.now();
        await Promise.all([
          ipc.invoke("get_stats_today"),
          ipc.invoke("get_stats_week"),
          ipc.invoke("get_stats_month"),
          ipc.invoke("get_model_breakdown", { period: "month" }),
          ipc.invoke("get_limits"),
          ipc.invoke("get_burn"),
          ipc.invoke("get_project_breakdown", { period: "month" }),
        ]);
        times.push(performance.now() - t);
      }
      return times;
    })()`);
  } finally {
    await page.close();
  }
}

/// The text of the page's "Aujourd'hui" section.
async function todayText(program) {
  const page = await pageClient(program.debugPort, 5000);
  try {
    return await page.evaluate(`(() => {
      const label = [...document.querySelectorAll("body *")].find((e) => e.children.length === 0 && e.textContent.trim() === "Aujourd'hui");
      return label ? label.closest("section")?.textContent ?? label.parentElement.parentElement.textContent : "";
    })()`);
  } finally {
    await page.close();
  }
}

class Tray {
  constructor(desktop, program) {
    this.desktop = desktop;
    this.program = program;
  }

  async click() {
    this.icon ??= await this.program.trayIcon();
    await this.desktop.mouse("mousemove", this.icon.x + Math.floor(this.icon.width / 2), this.icon.y + Math.floor(this.icon.height / 2));
    await this.desktop.mouse("click", 1);
  }

  async mainWindow() {
    return (await this.program.ownWindows()).find((w) => w.width === WINDOW.width && w.height === WINDOW.height);
  }

  async shown() {
    const main = await this.mainWindow();
    return main !== undefined && (await this.desktop.isMapped(main.id));
  }

  async hide() {
    await this.click();
    await waitFor("the window hidden", async () => !(await this.shown()), 5000, 50);
  }

  /// Shows the window with a tray click and captures its picture over and over for `settleMs`.
  async showAndCapture(settleMs = 3000) {
    this.icon ??= await this.program.trayIcon();
    await this.desktop.mouse("mousemove", this.icon.x + Math.floor(this.icon.width / 2), this.icon.y + Math.floor(this.icon.height / 2));
    const frames = [];
    const clickedAt = performance.now();
    await this.desktop.mouse("click", 1);
    let id = (await this.mainWindow())?.id;
    while (performance.now() - clickedAt < settleMs) {
      if (id === undefined) {
        id = (await this.mainWindow())?.id;
        continue;
      }
      try {
        const { stdout } = await this.desktop.x("xwd", ["-id", id, "-silent"], { encoding: "buffer" });
        frames.push({ at: performance.now() - clickedAt, picture: stdout });
      } catch {
        // not mapped yet
      }
    }
    return frames;
  }
}

/// A digest of an X window dump's pixels, leaving out the rectangle `skip` ({ x, y, width, height }).
function pixelDigest(dump, skip) {
  const word = (offset) => dump.readUInt32BE(offset);
  const headerSize = word(0);
  const [width, height, bytesPerLine, bitsPerPixel, colours] = [word(16), word(20), word(48), word(44), word(76)];
  const start = headerSize + colours * 12;
  const bytesPerPixel = bitsPerPixel / 8;
  const hash = createHash("sha1");
  for (let y = 0; y < height; y++) {
    const row = start + y * bytesPerLine;
    if (skip && y >= skip.y && y < skip.y + skip.height) {
      hash.update(dump.subarray(row, row + skip.x * bytesPerPixel));
      hash.update(dump.subarray(row + Math.min(width, skip.x + skip.width) * bytesPerPixel, row + width * bytesPerPixel));
    } else {
      hash.update(dump.subarray(row, row + width * bytesPerPixel));
    }
  }
  return hash.digest("hex");
}

/// When the captured pictures first equal the last one: all of the window, and all but the week chart (whose bars
/// grow to new values with an animation of their own).
function drawnTimes(frames, chart) {
  const firstLike = (digest) => {
    const digests = frames.map((f) => digest(f.picture));
    const index = digests.findIndex((d) => d === digests.at(-1));
    return index < 0 ? null : round(frames[index].at);
  };
  const gap = frames.length > 1 ? round((frames.at(-1).at - frames[0].at) / (frames.length - 1)) : null;
  return {
    figuresMs: firstLike((p) => pixelDigest(p, chart)),
    settledMs: firstLike((p) => pixelDigest(p)),
    firstPictureMs: frames.length ? round(frames[0].at) : null,
    pictureGapMs: gap,
  };
}

/// The week chart's box in the page, in window pixels.
async function chartBox(program) {
  const page = await pageClient(program.debugPort, 5000);
  try {
    return await page.evaluate(`(() => {
      const box = document.querySelector(".recharts-responsive-container")?.getBoundingClientRect();
      return box && { x: Math.floor(box.left), y: Math.floor(box.top), width: Math.ceil(box.width) + 1, height: Math.ceil(box.height) + 1 };
    })()`);
  } finally {
    await page.close();
  }
}

/// One assistant line of today, appended to one of the home's own logs, so that today's figures change.
async function appendTodayLine(home, tag) {
  const project = path.join(home.projects, (await readdir(home.projects))[0]);
  const file = (await readdir(project)).find((f) => f.endsWith(".jsonl"));
  const stamp = Date.now();
  const line = {
    type: "assistant",
    sessionId: path.basename(file, ".jsonl"),
    cwd: "/home/dev/src/velmora-e2e",
    uuid: `bench-idle-${tag}-${stamp}`,
    requestId: `req_bench_idle_${tag}_${stamp}`,
    timestamp: new Date().toISOString(),
    message: {
      model: "claude-sonnet-4-5-20250929",
      id: `msg_bench_idle_${tag}_${stamp}`,
      type: "message",
      role: "assistant",
      content: [{ type: "text", text: "done" }],
      usage: { input_tokens: 123456, output_tokens: 800, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
    },
  };
  await appendFile(path.join(project, file), JSON.stringify(line) + "\n");
}

async function idleStretch(program) {
  const before = await stats.sample(program.child.pid);
  await sleep(IDLE_SECONDS * 1000);
  const after = await stats.sample(program.child.pid);
  const spent = stats.difference(before, after);
  const memory = await stats.memory(program.child.pid);
  return { spent, memory };
}

function printIdle(title, { spent, memory }) {
  const perMinute = (seconds) => round((seconds * 60) / spent.seconds, 3);
  console.log(`\n## ${title}: ${round(spent.seconds)} s idle`);
  console.log(`processor time, all processes: ${perMinute(spent.cpuSeconds)} s per minute`);
  for (const p of spent.processes) console.log(`  ${p.kind} (${p.pid}): ${perMinute(p.cpuSeconds)} s`);
  const busiest = spent.processes[0];
  console.log(`busiest process (${busiest.kind}), per thread:`);
  for (const t of busiest.threads.filter((t) => t.cpuSeconds > 0).slice(0, 6)) {
    console.log(`  ${t.name}: ${perMinute(t.cpuSeconds)} s, ${round(t.wakeupsPerSecond)} wake-ups/s`);
  }
  const noisy = spent.processes.flatMap((p) => p.threads.filter((t) => t.wakeupsPerSecond > 2).map((t) => ({ kind: p.kind, ...t })));
  console.log(`threads waking more than twice a second: ${noisy.length ? "" : "none"}`);
  for (const t of noisy) console.log(`  ${t.kind} ${t.name}: ${round(t.wakeupsPerSecond)} wake-ups/s`);
  console.log(
    `resident memory: ${round(memory.pssKiB / 1024)} MB PSS, ${round(memory.privateKiB / 1024)} MB private, ` +
      `${memory.ownKiB === null ? "—" : round(memory.ownKiB / 1024)} MB each page once (` +
      memory.each.map((p) => `${p.kind} ${round(p.pssKiB / 1024)}`).join(", ") +
      ")",
  );
}

async function startProgram(desktop, home) {
  const program = new ProgramRun(desktop, home);
  await program.start();
  return program;
}

/// The tree's idle costs, with no debugging client attached until the last check (an attached client keeps memory
/// in the page): idle never shown, a timed show, idle after a hide, a timed show after a change while hidden.
async function idleRun(desktop, projects, report) {
  const home = await makeHome();
  home.env.VELMORA_PROJECTS_DIR = projects;
  if (options["discard-after"]) home.env.VELMORA_HIDDEN_PAGE_DISCARD_MS = options["discard-after"];
  const program = await startProgram(desktop, home);
  const tray = new Tray(desktop, program);
  try {
    await program.started();
    // The first import, then the page's first refresh.
    await sleep(10000);
    report.neverShown = await idleStretch(program);
    printIdle("window never shown since start-up", report.neverShown);

    const firstShow = await tray.showAndCapture();
    await tray.hide();
    await sleep(5000);
    report.shownThenHidden = await idleStretch(program);
    printIdle("window shown, then hidden", report.shownThenHidden);

    // A change while hidden: the window must show it at once.
    await appendTodayLine(home, "hidden");
    await sleep(4000);
    const expected = formatEur((await driver(home, "get_stats_today")).cost_eur);
    const showAgain = await tray.showAndCapture();
    const text = await todayText(program);
    const chart = await chartBox(program);
    report.firstShow = drawnTimes(firstShow, chart);
    report.showAgain = { ...drawnTimes(showAgain, chart), current: text.includes(expected) };
    printShow("first show", report.firstShow);
    printShow(`shown again after ${IDLE_SECONDS + 9} s hidden and a change`, report.showAgain);
    console.log(`today's figure ${expected} ` + (report.showAgain.current ? "shown" : `NOT shown (the page says ${JSON.stringify(text)})`));
  } finally {
    program.kill();
    await home.remove();
  }
}

function printShow(title, shown) {
  console.log(
    `\n## ${title}: figures drawn ${shown.figuresMs} ms after the tray click, the week's bars settled after ` +
      `${shown.settledMs} ms (first picture at ${shown.firstPictureMs} ms, then one every ${shown.pictureGapMs} ms)`,
  );
}

/// The page's waits behind the program's work: the first import at start-up, then rescans from the page.
async function workRun(desktop, projects, report) {
  const home = await makeHome();
  home.env.VELMORA_PROJECTS_DIR = projects;
  const startedAt = Date.now();
  const program = await startProgram(desktop, home);
  const tray = new Tray(desktop, program);
  try {
    const first = await firstImportWaits(program, startedAt);
    await program.started();
    report.firstImport = first;
    console.log(
      `\n## first import at start-up: longest page wait ${round(first.maxMs)} ms (median ${round(first.medianMs)} ms, ` +
        `${first.calls} calls from ${first.loopFromStartMs} ms after the start, the longest ending ` +
        `${first.longestFromStartMs} ms after it, bridge up after ${round(first.bridgeMs)} ms; a call that needs no ` +
        `store waited at most ${round(first.storeless.maxMs)} ms, the page's own longest task took ` +
        `${round(first.longestPageTaskMs)} ms; ` +
        `usage-updated at ${first.importEndFromStartMs ?? "—"} ms)`,
    );

    await tray.showAndCapture(1000);
    report.rescans = [];
    for (let i = 0; i < Number(options.rescans); i++) {
      report.rescans.push(await rescanWaits(program));
      await sleep(1000);
    }
    console.log(
      `\n## rescan from the page: longest get_settings wait ` +
        report.rescans.map((r) => `${round(r.maxMs)} ms (rescan ${round(r.rescanMs)} ms, ${r.calls} calls)`).join(", "),
    );
  } finally {
    program.kill();
    await home.remove();
  }
}

/// A store of 200,000 rows and only the harness's two small logs: the seven-call refresh after a write.
async function refreshRun(desktop, report) {
  const home = await makeHome();
  const empty = path.join(home.root, "no-logs");
  await mkdir(empty);
  home.env.VELMORA_PROJECTS_DIR = empty;
  await driver(home, "get_settings"); // creates the store
  await run("python3", [path.join(HERE, "fill_usage_store.py"), path.join(home.dataDir, "velmora.db")]);
  const program = await startProgram(desktop, home);
  try {
    await program.started();
    await sleep(3000);
    const times = await refreshTimes(program, Number(options.refreshes));
    report.refresh = { medianMs: median(times), maxMs: Math.max(...times), times };
    console.log(
      `\n## seven-call refresh on 200,000 rows after a write: median ${round(median(times))} ms ` +
        `(min ${round(Math.min(...times))}, max ${round(Math.max(...times))}, ${times.length} refreshes)`,
    );
  } finally {
    program.kill();
    await home.remove();
  }
}

/// The figures of the run, one line each.
function printSummary(r) {
  const perMinute = (idle) => round((idle.spent.cpuSeconds * 60) / idle.spent.seconds, 3);
  const loudest = (idle) => {
    const threads = idle.spent.processes.flatMap((p) => p.threads.map((t) => ({ kind: p.kind, ...t })));
    const top = threads.sort((a, b) => b.wakeupsPerSecond - a.wakeupsPerSecond)[0];
    return top ? `${top.kind} ${top.name} ${round(top.wakeupsPerSecond)}/s` : "—";
  };
  const mb = (kib) => round(kib / 1024);
  const memoryText = (m) =>
    `${mb(m.pssKiB)} MB (private ${mb(m.privateKiB)} MB, each page once ${m.ownKiB === null ? "—" : mb(m.ownKiB)} MB)`;
  const rows = [
    ["processor time per idle minute, never shown", `${perMinute(r.neverShown)} s (most wake-ups: ${loudest(r.neverShown)})`],
    ["processor time per idle minute, shown then hidden", `${perMinute(r.shownThenHidden)} s (most wake-ups: ${loudest(r.shownThenHidden)})`],
    [
      "longest page wait, first import",
      `${round(r.firstImport.maxMs)} ms (a call that needs no store: ${round(r.firstImport.storeless.maxMs)} ms; ` +
        `the page's own longest task: ${round(r.firstImport.longestPageTaskMs)} ms)`,
    ],
    ["longest page wait, rescan", `${r.rescans.map((x) => round(x.maxMs)).join(" / ")} ms`],
    ["PSS hidden a minute, never shown", memoryText(r.neverShown.memory)],
    ["PSS hidden a minute, shown then hidden", memoryText(r.shownThenHidden.memory)],
    ["tray click to figures drawn, first show", `${r.firstShow.figuresMs} ms (bars settled ${r.firstShow.settledMs} ms)`],
    [
      "tray click to figures drawn, after a minute hidden",
      `${r.showAgain.figuresMs} ms (bars settled ${r.showAgain.settledMs} ms), ${r.showAgain.current ? "current" : "NOT current"}`,
    ],
    ["seven-call refresh on 200,000 rows after a write, median", `${round(r.refresh.medianMs)} ms`],
  ];
  console.log(`\n## summary${r.discardAfterMs ? ` (page discarded after ${r.discardAfterMs} ms hidden)` : ""}\n`);
  for (const [what, value] of rows) console.log(`| ${what} | ${value} |`);
  console.log(`\nload average ${r.load.before.map((l) => round(l, 2)).join(" ")} before, ${r.load.after.map((l) => round(l, 2)).join(" ")} after`);
}

const desktop = new Desktop();
const report = {
  build: BUILD,
  idleSeconds: IDLE_SECONDS,
  discardAfterMs: options["discard-after"] ?? null,
  load: { before: loadavg() },
};
try {
  await desktop.start();
  const projects = await corpus(options.mb);
  await idleRun(desktop, projects, report);
  await workRun(desktop, projects, report);
  await refreshRun(desktop, report);
} finally {
  await desktop.stop();
}
report.load.after = loadavg();
printSummary(report);
if (options.json) {
  await writeFile(options.json, JSON.stringify(report, null, 2) + "\n");
}
