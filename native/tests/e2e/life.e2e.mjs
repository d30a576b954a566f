// End to end: the program's life around its figures: starting as root, a start-up step that fails, a tray that
// comes up after the program, the session's requests to end it, and a second start while it runs.

import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { Desktop, sleep, waitFor } from "./desktop.mjs";
import { NotificationRecorder } from "./notifications.mjs";
import { Page, ProgramRun, RUNS_AS_ROOT, driver, makeHome } from "./program.mjs";

const CYCLE_MS = 30000;

/// A desktop (with or without its tray at first) and a home, given to `body`, then taken down.
async function onDesktop({ tray = true } = {}, body) {
  const desktop = new Desktop({ tray });
  const home = await makeHome();
  const programs = [];
  const launch = async (options) => {
    const program = new ProgramRun(desktop, home);
    programs.push(program);
    await program.start(options);
    return program;
  };
  try {
    await desktop.start();
    await body({ desktop, home, launch });
  } finally {
    for (const program of programs) program.kill();
    await desktop.stop();
    await home.remove();
  }
}

test("as root the program switches the web engine's sandbox off itself and says so", { skip: !RUNS_AS_ROOT && "not root" }, async () => {
  await onDesktop({}, async ({ launch }) => {
    // The harness sets no sandbox switch for root: the page must still load and answer.
    const program = await launch();
    await program.started();
    assert.match(program.stderr, /^running as root: the web engine's sandbox is switched off$/m);
    await program.trayIcon();
    const page = await Page.attach(program.debugPort);
    try {
      const today = await page.invoke("get_stats_today");
      assert.ok(today.ok, today.error);
    } finally {
      await page.close();
    }
    assert.equal(program.exit, null, program.stderr);
  });
});

test("a data folder that cannot be created ends the start-up with its text and status 1", async () => {
  await onDesktop({}, async ({ home, launch }) => {
    const blocked = path.join(home.root, "blocked");
    await writeFile(blocked, "a file where the data folder's parent should be");
    const program = await launch({ env: { XDG_DATA_HOME: blocked } });
    const exit = await program.waitExit(30000);
    assert.deepEqual(exit, { code: 1, signal: null }, program.stderr);
    assert.match(program.stderr, /^cannot create .*blocked.*: .+$/m);
    assert.doesNotMatch(program.stderr, /^scan roots:/m);
  });
});

test("a tray that appears 5 s after the program gets the icon", async () => {
  await onDesktop({ tray: false }, async ({ desktop, launch }) => {
    const program = await launch();
    await sleep(5000);
    assert.equal(program.exit, null, `still waiting for a tray: ${program.stderr}`);
    assert.doesNotMatch(program.stderr, /^scan roots:/m, "the start-up waits for the tray");
    await desktop.startTray();
    await program.started();
    const icon = await program.trayIcon();
    const tray = (await desktop.windows()).find((w) => w.name === "panel");
    assert.ok(icon.x >= tray.x && icon.y >= tray.y, "the icon sits in the tray host");
  });
});

for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  test(`${signal} ends the program as the menu's quit does, with status 0`, async () => {
    await onDesktop({}, async ({ launch }) => {
      const program = await launch();
      await program.started();
      await program.trayIcon();
      program.child.kill(signal);
      assert.deepEqual(await program.waitExit(), { code: 0, signal: null }, program.stderr);
    });
  });
}

test("a second start shows the running copy's window and ends: one icon, one import, one notification", async () => {
  await onDesktop({}, async ({ desktop, home, launch }) => {
    const recorder = await NotificationRecorder.start(desktop, path.join(home.root, "notifications.jsonl"));
    try {
      // The session window is past the threshold from the start: each running copy notifies at its first check.
      await driver(home, "save_settings", {
        settings: { ...(await driver(home, "get_settings")), plan: "claude_max", session_limit_tokens: 100000, notify_threshold_pct: 50 },
      });
      const first = await launch();
      await first.started();
      const startedAt = Date.now();
      const icon = await first.trayIcon();
      // Qt makes the window's X window when it is first shown: none yet.
      assert.equal((await first.ownWindows()).some((w) => w.width === 380 && w.height === 500), false, "hidden at start-up");

      const second = await launch();
      assert.deepEqual(await second.waitExit(), { code: 0, signal: null }, second.stderr);
      assert.doesNotMatch(second.stderr, /^scan roots:/m, "the second start opened no store and started no import");
      const main = await first.mainWindow();
      await waitFor("the first copy's window shown", () => desktop.isMapped(main.id), 5000);

      const icons = (await desktop.windows()).filter((w) => w.width === icon.width && w.height === icon.height && w.className === icon.className);
      assert.equal(icons.length, 1, "one tray icon");

      // Past the first copy's first threshold check, and the second's had it run.
      await sleep(Math.max(0, startedAt + CYCLE_MS + 8000 - Date.now()));
      assert.deepEqual((await recorder.records()).map((r) => r.summary), ["Limite session (5h)"]);
      assert.equal(first.exit, null, first.stderr);
    } finally {
      recorder.stop();
    }
  });
});
