// End to end: the background work of the tray program on a throw-away desktop. A line appended to a session log
// reaches the open dashboard within 2 s (the file watcher), and a session window that passes the threshold gives one
// notification on the desktop's session bus (the monitor, every 30 s), not one more at the next cycle.

import assert from "node:assert/strict";
import { appendFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop, sleep, waitFor } from "./desktop.mjs";
import { NotificationRecorder } from "./notifications.mjs";
import { ARTEFACTS, Page, ProgramRun, driver, formatEur, makeHome } from "./program.mjs";

const CYCLE_MS = 30000;
const SESSION_LIMIT = 150000;

/// An assistant line of today with `input` input tokens, stamped now.
function assistantLine(tag, input) {
  return (
    JSON.stringify({
      type: "assistant",
      sessionId: "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001",
      cwd: "/home/dev/src/velmora-e2e",
      uuid: `e2e-appended-${tag}`,
      requestId: `req_e2e_appended_${tag}`,
      timestamp: new Date().toISOString(),
      message: {
        model: "claude-sonnet-4-5-20250929",
        id: `msg_e2e_appended_${tag}`,
        type: "message",
        role: "assistant",
        content: [{ type: "text", text: "done" }],
        usage: { input_tokens: input, output_tokens: 800, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
      },
    }) + "\n"
  );
}

describe("the background threads", { concurrency: false }, () => {
  const desktop = new Desktop();
  let home;
  let program;
  let page;
  let recorder;
  let startedAt;

  // The text of the page's "Aujourd'hui" section.
  const todayText = () =>
    page.evaluate(`(() => {
      const label = [...document.querySelectorAll("body *")].find((e) => e.children.length === 0 && e.textContent.trim() === "Aujourd'hui");
      return label ? label.closest("section")?.textContent ?? label.parentElement.parentElement.textContent : undefined;
    })()`);
  const sessionNotifications = async () => (await recorder.records()).filter((r) => r.summary === "Limite session (5h)");

  before(async () => {
    await mkdir(ARTEFACTS, { recursive: true });
    await desktop.start();
    home = await makeHome();
    recorder = await NotificationRecorder.start(desktop, path.join(home.root, "notifications.jsonl"));

    // Limits of the test's own, and a plan already chosen so that start-up keeps them: the session window holds
    // about 88,000 tokens of 150,000 (59 %), the week limit is out of reach.
    const settings = await driver(home, "get_settings");
    await driver(home, "save_settings", {
      settings: {
        ...settings,
        plan: "claude_max",
        session_limit_tokens: SESSION_LIMIT,
        weekly_limit_tokens: 1_000_000_000_000,
        notify_enabled: true,
        notify_threshold_pct: 80,
      },
    });

    program = new ProgramRun(desktop, home);
    await program.start();
    await program.started();
    startedAt = Date.now();

    const icon = await program.trayIcon();
    await desktop.mouse("mousemove", icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
    await desktop.mouse("click", 1);
    const main = await program.mainWindow();
    await waitFor("the main window shown", () => desktop.isMapped(main.id));
    page = await Page.attach(program.debugPort);
    const stats = await driver(home, "get_stats_today");
    await waitFor("today's cost in the page", async () => (await todayText())?.includes(formatEur(stats.cost_eur)));
  });

  after(async () => {
    await page?.close();
    program?.kill();
    recorder?.stop();
    await desktop.stop();
    await home?.remove();
  });

  test("the first threshold check, below the threshold, shows nothing", async () => {
    // The monitor's first check comes one cycle after its first import, which follows the "scan roots" line.
    await sleep(Math.max(0, startedAt + CYCLE_MS + 6000 - Date.now()));
    assert.deepEqual(await recorder.records(), []);
  });

  test("a line appended to a log reaches the open dashboard within 2 s", async (t) => {
    const before = await todayText();
    const log = path.join(home.projects, "-home-dev-src-velmora-e2e", "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001.jsonl");
    // 88,006 tokens in the session window so far; with 40,800 more it holds 128,806 of 150,000: 86 %.
    const appendedAt = Date.now();
    await appendFile(log, assistantLine("1", 40000));
    const after = await waitFor("a new figure for today in the page", async () => {
      const text = await todayText();
      return text !== before ? text : undefined;
    }, 5000, 50);
    const elapsed = Date.now() - appendedAt;
    t.diagnostic(`the page showed the appended line after ${elapsed} ms`);
    const stats = await driver(home, "get_stats_today");
    assert.ok(after.includes(formatEur(stats.cost_eur)), `${after} holds ${formatEur(stats.cost_eur)}`);
    assert.ok(elapsed <= 2000, `the page showed the new figure after ${elapsed} ms`);
    await desktop.screenshot(path.join(ARTEFACTS, "background-after-append.png"), (await program.mainWindow()).id);
  });

  test("passing the threshold gives one notification at the next cycle", async () => {
    const shown = await waitFor("the session notification", async () => {
      const records = await sessionNotifications();
      return records.length > 0 ? records : undefined;
    }, CYCLE_MS + 10000, 250);
    assert.equal(shown.length, 1);
    const [notification] = shown;
    assert.equal(notification.app_name, "Velmora");
    assert.equal(notification.body, "Fenêtre session à 86% de ta limite.");
    assert.equal(notification.hints["desktop-entry"], "com.quimbel.velmora");
    assert.equal(notification.hints["image-data"].width, 16);
    assert.equal(notification.hints["image-data"].height, 16);
    assert.equal(notification.expire_timeout, -1);
    assert.deepEqual(
      (await recorder.records()).map((r) => r.summary),
      ["Limite session (5h)"],
      "the week window is far below its limit",
    );
  });

  test("the next cycle, still above the threshold, shows none", async () => {
    await sleep(CYCLE_MS + 5000);
    assert.equal((await recorder.records()).length, 1);
    assert.equal(program.exit, null, program.stderr);
  });
});
