// A throw-away desktop for the end-to-end tests: Xvfb on a free display, openbox as the window manager (focus moves
// on a click), trayer as the tray host and a private session bus; X helpers over xwininfo, xprop, xdotool,
// ImageMagick's import and tesseract.

import { spawn, execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const SCREEN = { width: 1920, height: 1080 };

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Polls `probe` until it returns a value other than undefined/false, or throws after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs = 15000, stepMs = 200) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ""));
    }
    await sleep(stepMs);
  }
}

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on("end", () => reject(new Error("stream ended before a line")));
  });
}

export class Desktop {
  /// `tray` false leaves the desktop without a tray host.
  constructor({ tray = true } = {}) {
    this.tray = tray;
    this.children = [];
    this.display = null;
    this.busAddress = null;
  }

  env(extra = {}) {
    return { ...process.env, DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.busAddress, ...extra };
  }

  async start() {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.children.push(xvfb);
    this.display = ":" + (await firstLine(xvfb.stdio[3]));

    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.children.push(bus);
    this.busAddress = await firstLine(bus.stdout);

    this.children.push(spawn("openbox", ["--sm-disable"], { env: this.env(), stdio: "ignore" }));
    await waitFor("the window manager", async () => {
      const { stdout } = await this.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
      return stdout.includes("window id");
    });
    if (this.tray) await this.startTray();
  }

  /// Starts the tray host (trayer) and waits for its panel.
  async startTray() {
    this.children.push(
      spawn(
        "trayer",
        ["--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24", "--transparent", "false"],
        { env: this.env(), stdio: "ignore" },
      ),
    );
    await waitFor("the tray host", async () => (await this.windows()).some((w) => w.name === "panel"));
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    }
    this.children = [];
  }

  /// Runs an X client on this display.
  x(program, args, options = {}) {
    return run(program, args, { env: this.env(), maxBuffer: 16 * 1024 * 1024, ...options });
  }

  /// Every window of the display: id, name, class, size and absolute position.
  async windows() {
    const { stdout } = await this.x("xwininfo", ["-root", "-tree"]);
    const pattern = /^\s*(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)): \(([^)]*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/;
    const found = [];
    for (const line of stdout.split("\n")) {
      const match = pattern.exec(line);
      if (!match) continue;
      found.push({
        id: match[1],
        name: match[2] ?? "",
        className: match[3],
        width: Number(match[4]),
        height: Number(match[5]),
        x: Number(match[6]),
        y: Number(match[7]),
      });
    }
    return found;
  }

  async isMapped(id) {
    const { stdout } = await this.x("xwininfo", ["-id", id]);
    return /Map State: IsViewable/.test(stdout);
  }

  async geometry(id) {
    const { stdout } = await this.x("xwininfo", ["-id", id]);
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
  }

  async property(id, name) {
    const { stdout } = await this.x("xprop", ["-id", id, name]);
    return stdout;
  }

  async windowType(id) {
    const { stdout } = await this.x("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]);
    return stdout;
  }

  async mouse(...steps) {
    await this.x("xdotool", steps.flat().map(String));
  }

  async key(...keys) {
    for (const key of keys) {
      await this.x("xdotool", ["key", key]);
      await sleep(150);
    }
  }

  async screenshot(file, id = "root") {
    await this.x("import", ["-window", id, file]);
  }

  /// The text of window `id` as tesseract reads it from a screenshot scaled four times.
  async readText(id) {
    const folder = await mkdtemp(path.join(tmpdir(), "velmora-ocr-"));
    try {
      const shot = path.join(folder, "shot.png");
      const big = path.join(folder, "big.png");
      await this.x("import", ["-window", id, shot]);
      await run("convert", [shot, "-scale", "400%", "-colorspace", "Gray", big]);
      await run("tesseract", [big, path.join(folder, "text"), "--psm", "7"]);
      return (await readFile(path.join(folder, "text.txt"), "utf8")).trim();
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  }
}
