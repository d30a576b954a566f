// The program under test: build/velmora in an isolated home, its page reached over the web engine's
// remote-debugging port, and the headless driver build/velmora-ipc on the same data folder.

import { spawn, execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, readdir, writeFile, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import CDP from "chrome-remote-interface";

import { waitFor } from "./desktop.mjs";

const run = promisify(execFile);

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const BUILD_DIR = process.env.VELMORA_BUILD_DIR ?? path.resolve(HERE, "../../../build");
export const PROGRAM = process.env.VELMORA_EXE ?? path.join(BUILD_DIR, "velmora");
export const DRIVER = process.env.VELMORA_IPC ?? path.join(BUILD_DIR, "velmora-ipc");
// The page's origin: the embedded page's, or a development build's server (`VELMORA_E2E_PAGE_ORIGIN`).
export const EMBEDDED_ORIGIN = "velmora://localhost";
export const PAGE_ORIGIN = process.env.VELMORA_E2E_PAGE_ORIGIN ?? EMBEDDED_ORIGIN;
export const RUNS_AS_ROOT = process.getuid?.() === 0;
export const ARTEFACTS = process.env.VELMORA_E2E_ARTEFACTS ?? path.join(BUILD_DIR, "e2e");
export const STORE_HOLDER = process.env.VELMORA_STORE_HOLDER ?? path.join(BUILD_DIR, "velmora-store-holder");

export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/// One Claude Code session log: a user line, then assistant lines with token usage, `minutesAgo` apart.
function sessionLog(session, minutesAgo) {
  const lines = [];
  minutesAgo.forEach((minutes, index) => {
    const timestamp = new Date(Date.now() - minutes * 60000).toISOString();
    lines.push({
      type: "user",
      sessionId: session,
      cwd: "/home/dev/src/velmora-e2e",
      uuid: `${session.slice(-8)}-0000-4000-8000-${String(index).padStart(12, "0")}`,
      timestamp,
      message: { role: "user", content: "go on" },
    });
    lines.push({
      type: "assistant",
      sessionId: session,
      cwd: "/home/dev/src/velmora-e2e",
      uuid: `${session.slice(-8)}-1111-4000-8000-${String(index).padStart(12, "0")}`,
      requestId: `req_e2e_${session.slice(-8)}_${index}`,
      timestamp,
      message: {
        model: "claude-sonnet-4-5-20250929",
        id: `msg_e2e_${session.slice(-8)}_${index}`,
        type: "message",
        role: "assistant",
        content: [{ type: "text", text: "done" }],
        usage: { input_tokens: 1200 + index, output_tokens: 800, cache_creation_input_tokens: 20000, cache_read_input_tokens: 150000 },
      },
    });
  });
  return lines.map((line) => JSON.stringify(line)).join("\n") + "\n";
}

/// A home folder with a small Claude Code log tree (entries of today and of two days ago) and an account file
/// with a plan.
/// `minutesAgo` for lines that must be of today: as given, or, early in the day, drawn closer to now so that the
/// earliest still comes after midnight.
function withinToday(minutesAgo) {
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const sinceMidnight = (Date.now() - midnight.getTime()) / 60000;
  const earliest = Math.max(...minutesAgo);
  return earliest < sinceMidnight ? minutesAgo : minutesAgo.map((minutes) => (minutes * sinceMidnight) / (earliest + 1));
}

export async function makeHome() {
  const home = await mkdtemp(path.join(tmpdir(), "velmora-e2e-home-"));
  const project = path.join(home, ".claude", "projects", "-home-dev-src-velmora-e2e");
  await mkdir(project, { recursive: true });
  await writeFile(path.join(project, "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001.jsonl"), sessionLog("6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001", withinToday([50, 40, 30, 20])));
  await writeFile(path.join(project, "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000002.jsonl"), sessionLog("6f0c2a4e-5b1d-4c1e-9a57-0e2e00000002", [2 * 1440, 2 * 1440 - 5]));
  await writeFile(
    path.join(home, ".claude.json"),
    JSON.stringify({ oauthAccount: { organizationType: "claude_max", organizationUuid: "00000000-0000-4000-8000-000000000001" } }),
  );
  await mkdir(path.join(home, "run"), { mode: 0o700 });
  return {
    root: home,
    projects: path.join(home, ".claude", "projects"),
    dataDir: path.join(home, "data", "com.quimbel.velmora"),
    autostartEntry: path.join(home, "config", "autostart", "Velmora.desktop"),
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_RUNTIME_DIR: path.join(home, "run"),
      VELMORA_PROJECTS_DIR: "",
      CLAUDE_CONFIG_DIR: "",
      LANG: "C.UTF-8",
    },
    remove: () => rm(home, { recursive: true, force: true }),
  };
}

/// The headless driver's answer to one command, parsed.
export async function driver(home, command, args) {
  const argv = ["--data-dir", home.dataDir, command];
  if (args !== undefined) argv.push(JSON.stringify(args));
  const { stdout } = await run(DRIVER, argv, { env: { ...process.env, ...home.env } });
  return JSON.parse(stdout);
}

/// Another program holding the write lock of the store in `home` for `ms` milliseconds. Resolves once the lock is
/// held; `releasedAt` is the moment it was given back (null before), `done` settles when the holder has ended.
export async function holdStore(home, ms) {
  const child = spawn(STORE_HOLDER, [path.join(home.dataDir, "velmora.db"), String(ms)], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const holder = { releasedAt: null, output: "" };
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (holder.output += text));
  let held;
  const heldNow = new Promise((resolve) => (held = resolve));
  child.stdout.on("data", (text) => {
    holder.output += text;
    if (text.includes("held")) held();
    if (text.includes("released")) holder.releasedAt = Date.now();
  });
  holder.done = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const ended = holder.done.then((code) => {
    throw new Error(`the store holder ended (${code}) before holding the lock: ${holder.output}`);
  });
  await Promise.race([heldNow, ended]);
  holder.heldAt = Date.now();
  return holder;
}

/// One run of the program on `desktop`.
export class ProgramRun {
  constructor(desktop, home) {
    this.desktop = desktop;
    this.home = home;
    this.stderr = "";
    this.exit = null;
  }

  /// `env`: more variables for the program.
  async start({ debugPort, env: extra = {} } = {}) {
    this.debugPort = debugPort ?? (await freePort());
    // Set by the tests only: Xvfb has no GPU, and the page is read over the remote-debugging port. An ordinary
    // user's sandbox needs user namespaces that a container may lack; the root user's is switched off by the
    // program itself, so the harness leaves it alone there.
    const env = this.desktop.env({
      ...this.home.env,
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.debugPort}`,
      ...extra,
    });
    if (RUNS_AS_ROOT) delete env.QTWEBENGINE_DISABLE_SANDBOX;
    else env.QTWEBENGINE_DISABLE_SANDBOX = "1";
    // Through a shell that forbids core files, since one test makes the program end abnormally.
    this.child = spawn("/bin/sh", ["-c", 'ulimit -c 0; exec "$0" "$@"', PROGRAM, "--autostarted"], {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (text) => (this.stderr += text));
    this.exited = new Promise((resolve) =>
      this.child.on("exit", (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      }),
    );
  }

  /// Waits for the start-up to finish (its "scan roots" line).
  async started() {
    return waitFor("the scan roots line", () => {
      if (this.exit) throw new Error(`the program ended: ${JSON.stringify(this.exit)}\n${this.stderr}`);
      return /^scan roots: .*$/m.exec(this.stderr)?.[0];
    });
  }

  async waitExit(timeoutMs = 15000) {
    return waitFor("the program's exit", () => this.exit, timeoutMs);
  }

  kill() {
    if (this.child && this.exit === null) this.child.kill("SIGKILL");
  }

  /// The program's windows on the display.
  async ownWindows() {
    return (await this.desktop.windows()).filter((w) => w.className.includes('"velmora"'));
  }

  async mainWindow() {
    return waitFor("the main window", async () => (await this.ownWindows()).find((w) => w.width === 380 && w.height === 500));
  }

  async trayIcon() {
    return waitFor(
      "the tray icon",
      async () => (await this.ownWindows()).find((w) => w.width === w.height && w.width >= 16 && w.width <= 64),
    );
  }

  /// Resident memory of the program and every process it started (the web engine's), in KiB: the sum of their
  /// resident sets (shared pages counted in each), of their proportional shares (a shared page split among all
  /// the processes of the machine that map it) and of their private pages (what ending them would free).
  async memory() {
    const children = new Map();
    for (const entry of await readdir("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = await readFile(`/proc/${entry}/stat`, "utf8");
        const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push(Number(entry));
      } catch {
        // the process ended meanwhile
      }
    }
    const all = [];
    const queue = [this.child.pid];
    while (queue.length) {
      const pid = queue.shift();
      all.push(pid);
      queue.push(...(children.get(pid) ?? []));
    }
    let rss = 0;
    let pss = 0;
    let uss = 0;
    const names = [];
    const each = [];
    for (const pid of all) {
      const status = await readFile(`/proc/${pid}/status`, "utf8");
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
      const type = /--type=(\S+)/.exec(await readFile(`/proc/${pid}/cmdline`, "utf8").then((t) => t.replaceAll("\0", " ")));
      const entry = {
        name: /Name:\s+(\S+)/.exec(status)?.[1],
        type: type?.[1] ?? "browser",
        rssKiB: field(status, "VmRSS"),
        pssKiB: field(rollup, "Pss"),
        anonymousKiB: field(rollup, "Pss_Anon"),
        privateKiB: field(rollup, "Private_Clean") + field(rollup, "Private_Dirty"),
      };
      names.push(entry.name);
      each.push(entry);
      rss += entry.rssKiB;
      pss += entry.pssKiB;
      uss += entry.privateKiB;
    }
    return { processes: names, rssKiB: rss, pssKiB: pss, ussKiB: uss, each };
  }
}

/// The program's page over the remote-debugging port.
export class Page {
  static async attach(port) {
    const target = await waitFor("the page's debugging target", async () => {
      const targets = await CDP.List({ host: "127.0.0.1", port });
      return targets.find((t) => t.type === "page" && t.url.startsWith(PAGE_ORIGIN + "/"));
    });
    const page = new Page();
    page.client = await CDP({ host: "127.0.0.1", port, target });
    await page.client.Runtime.enable();
    return page;
  }

  async close() {
    await this.client?.close();
  }

  /// The value of `expression`, awaited; throws with the page's exception.
  async evaluate(expression) {
    const { result, exceptionDetails } = await this.client.Runtime.evaluate({
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    }
    return result.value;
  }

  /// The outcome of one IPC call through the page's interface: { ok, value } or { ok: false, error }.
  invoke(command, args) {
    return this.evaluate(
      `window.__VELMORA_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args ?? {})})` +
        `.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`,
    );
  }
}

/// The page's way of writing euros: three decimals below one euro, two from there on, decimal comma, " €".
export function formatEur(amount) {
  const text = amount < 1 ? amount.toFixed(3) : amount.toFixed(2);
  return (text === "-0.000" ? "0.000" : text).replace(".", ",") + " €";
}
