// End to end: the tray program on a throw-away desktop, as a person uses it.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { Desktop, SCREEN, sleep, waitFor } from "./desktop.mjs";
import { difference, sample } from "./process_stats.mjs";
import {
  ARTEFACTS,
  EMBEDDED_ORIGIN,
  PAGE_ORIGIN,
  PROGRAM,
  Page,
  ProgramRun,
  driver,
  formatEur,
  holdStore,
  makeHome,
} from "./program.mjs";

const run = promisify(execFile);

const WINDOW = { width: 380, height: 500 };
const SHOWN_AT = { x: SCREEN.width - WINDOW.width - 12, y: SCREEN.height - WINDOW.height - 48 };

test("without a display the program says so in one line and exits with status 1", async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.QT_QPA_PLATFORM;
  const outcome = await run(PROGRAM, [], { env }).then(
    () => ({ code: 0, stderr: "" }),
    (error) => ({ code: error.code, stderr: error.stderr }),
  );
  assert.equal(outcome.code, 1);
  assert.match(outcome.stderr, /^cannot open the display: .+\n$/);
});

test("on a desktop without a tray the start-up waits for one, then fails with a clear text and status 1", async () => {
  const desktop = new Desktop({ tray: false });
  const home = await makeHome();
  const program = new ProgramRun(desktop, home);
  try {
    await desktop.start();
    const startedAt = Date.now();
    // Two minutes at log-on; a few seconds here.
    await program.start({ env: { VELMORA_TRAY_WAIT_SECONDS: "3" } });
    const exit = await program.waitExit(30000);
    assert.deepEqual(exit, { code: 1, signal: null }, program.stderr);
    assert.ok(Date.now() - startedAt >= 3000, "it waited for a tray first");
    assert.match(program.stderr, /^the desktop has no system tray: the tray icon cannot be built$/m);
    assert.doesNotMatch(program.stderr, /^scan roots:/m);
  } finally {
    program.kill();
    await desktop.stop();
    await home.remove();
  }
});

describe("the tray program", { concurrency: false }, () => {
  const desktop = new Desktop();
  let home;
  let program;
  let page;
  let other; // another application's window, to click on
  let icon;

  // Qt makes the window's X window when it is first shown.
  const mainShown = async () => {
    const main = (await program.ownWindows()).find((w) => w.width === WINDOW.width && w.height === WINDOW.height);
    return main !== undefined && (await desktop.isMapped(main.id));
  };
  const moveToIcon = () =>
    desktop.mouse("mousemove", icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
  const clickIcon = async (button = 1) => {
    await moveToIcon();
    await desktop.mouse("click", button);
  };
  const clickOther = async () => {
    const geometry = await desktop.geometry(other.id);
    await desktop.mouse("mousemove", geometry.x + 40, geometry.y + 20);
    await desktop.mouse("click", 1);
  };
  // The threads of the program's own process that woke more than ten times a second over five seconds. An idle
  // program waits for events; the web engine's compositor waiting for a frame wakes 60 times a second.
  const wakefulThreads = async () => {
    const before = await sample(program.child.pid);
    await sleep(5000);
    const own = difference(before, await sample(program.child.pid)).processes.find((p) => p.pid === program.child.pid);
    return own.threads.filter((t) => t.wakeupsPerSecond > 10).map((t) => `${t.name}: ${Math.round(t.wakeupsPerSecond)}/s`);
  };
  const expectShown = (shown, what) => waitFor(what, async () => (await mainShown()) === shown, 5000);
  // The text of the page's "Aujourd'hui" section once it holds `expected`.
  const todayInPage = (expected) =>
    waitFor(`${expected} as today's cost in the page`, async () => {
      const text = await page.evaluate(`(() => {
        const label = [...document.querySelectorAll("body *")].find((e) => e.children.length === 0 && e.textContent.trim() === "Aujourd'hui");
        return label ? label.closest("section")?.textContent ?? label.parentElement.parentElement.textContent : undefined;
      })()`);
      return text?.includes(expected) ? text : undefined;
    });

  before(async () => {
    await mkdir(ARTEFACTS, { recursive: true });
    await desktop.start();
    home = await makeHome();
    program = new ProgramRun(desktop, home);
    await program.start();
    await program.started();
  });

  after(async () => {
    await page?.close();
    program?.kill();
    await desktop.stop();
    await home?.remove();
  });

  test("start-up prints the plan and the scan roots", () => {
    assert.match(program.stderr, /^plan auto-détecté: Claude Max 5× \(100€\/mois\)$/m);
    const roots = /^scan roots: (.*)$/m.exec(program.stderr)[1];
    assert.equal(roots, JSON.stringify([home.projects]).replaceAll(",", ", "));
  });

  test("velmora.db is created with the detected plan applied", async () => {
    await stat(path.join(home.dataDir, "velmora.db"));
    const settings = await driver(home, "get_settings");
    assert.equal(settings.plan, "claude_max");
    assert.equal(settings.subscription_cost_eur, 100);
    assert.equal(settings.session_limit_tokens, 12500000);
  });

  test("the start-at-log-on entry follows the setting", async () => {
    const entry = await readFile(home.autostartEntry, "utf8");
    assert.match(entry, /^Exec=.*velmora --autostarted$/m);
  });

  test("the tray icon appears in the tray and its tooltip reads today's cost", async () => {
    icon = await program.trayIcon();
    const tray = (await desktop.windows()).find((w) => w.name === "panel");
    assert.ok(icon.x >= tray.x && icon.y >= tray.y, "the icon sits in the tray host");
    // The background import may still be storing rows: read until the tooltip and the store agree.
    const tooltip = await waitFor(
      "a tooltip with today's cost",
      async () => {
        await desktop.mouse("mousemove", 10, 10);
        await sleep(300);
        await desktop.mouse("mousemove", icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
        const tip = await waitFor(
          "the tooltip window",
          async () => {
            for (const w of await program.ownWindows()) {
              if (w.width > w.height * 3 && (await desktop.windowType(w.id)).includes("TOOLTIP") && (await desktop.isMapped(w.id))) {
                return w;
              }
            }
            return undefined;
          },
          5000,
        );
        const text = await desktop.readText(tip.id);
        const today = await driver(home, "get_stats_today");
        return text.includes(`${today.cost_eur.toFixed(2)}€ aujourd'hui`) ? text : undefined;
      },
      30000,
      500,
    );
    assert.match(tooltip, /^Velmora . \d+\.\d\d€ aujourd'hui$/);
  });

  test("the page's interface is offered to the page", async () => {
    page = await Page.attach(program.debugPort);
    assert.equal(await page.evaluate("typeof window.__VELMORA_IPC__"), "object");
    assert.equal(await page.evaluate("typeof QWebChannel"), "undefined", "the channel library stays private");
    const today = await page.invoke("get_stats_today");
    assert.ok(today.ok, today.error);
    assert.equal(typeof today.value.cost_eur, "number");
    assert.deepEqual(await page.invoke("no_such_command"), { ok: false, error: "Command no_such_command not found" });
    // Answered from a worker thread: without a session key, no request leaves the machine.
    const limits = await page.invoke("get_real_limits");
    assert.ok(limits.ok, limits.error);
    assert.equal(limits.value.available, false);
    assert.equal(limits.value.error, "Aucun sessionKey configuré");
  });

  test("while the window was never shown, no thread of the program wakes more than ten times a second", async () => {
    assert.equal(await mainShown(), false);
    assert.deepEqual(await wakefulThreads(), []);
  });

  test("a left click on the tray icon shows the window at the bottom right, with the focus", async () => {
    assert.equal(await mainShown(), false, "hidden at start-up");
    await clickIcon();
    await expectShown(true, "the window shown");
    const main = await program.mainWindow();
    assert.deepEqual(await desktop.geometry(main.id), { ...SHOWN_AT, ...WINDOW });
    assert.deepEqual(await page.invoke("plugin:window|is_focused"), { ok: true, value: true });
    // Fixed size, no decorations, in the taskbar.
    const hints = await desktop.property(main.id, "WM_NORMAL_HINTS");
    assert.match(hints, /minimum size: 380 by 500/);
    assert.match(hints, /maximum size: 380 by 500/);
    assert.match(await desktop.property(main.id, "_MOTIF_WM_HINTS"), /= 0x2, 0x\w+, 0x0,/);
    assert.doesNotMatch(await desktop.property(main.id, "_NET_WM_STATE"), /SKIP_TASKBAR/);
  });

  test("'Aujourd'hui' shows the same cost as the driver", async () => {
    const expected = formatEur((await driver(home, "get_stats_today")).cost_eur);
    assert.ok((await todayInPage(expected)).includes(expected));
    await desktop.screenshot(path.join(ARTEFACTS, "desktop.png"));
  });

  test("the framework refuses what the permission set does not allow and the page cannot leave its origin", async () => {
    const refused = await page.invoke("plugin:window|set_size", { width: 800, height: 800 });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not allowed/);
    const created = await page.invoke("plugin:webview|create_webview_window", { label: "other" });
    assert.equal(created.ok, false);

    const allowed = await page.invoke("plugin:window|outer_size");
    assert.deepEqual(allowed, { ok: true, value: WINDOW });

    // A server of our own on the loopback address: the page must reach it neither by a request nor by navigating.
    const requests = [];
    const server = createServer((request, response) => {
      requests.push(request.url);
      response.end("<title>elsewhere</title>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const elsewhere = `http://127.0.0.1:${server.address().port}/`;
    try {
      const fetched = await page.evaluate(`fetch(${JSON.stringify(elsewhere)}).then(() => "loaded", () => "refused")`);
      assert.equal(fetched, "refused");
      await page.evaluate(`void (window.location.href = ${JSON.stringify(elsewhere)})`);
      await sleep(1000);
      assert.equal(await page.evaluate("window.location.origin"), PAGE_ORIGIN);
      assert.deepEqual(requests, []);
    } finally {
      server.close();
    }
    if (PAGE_ORIGIN === EMBEDDED_ORIGIN) {
      // The embedded files are all there is: any other path is refused, not answered.
      const missing = await page.evaluate(`fetch("/assets/no-such-file.js").then((r) => r.status, () => "failed")`);
      assert.equal(missing, "failed");
    }
  });

  test("the page runs under its content-security policy, and a position past 32 bits is refused", async () => {
    if (PAGE_ORIGIN === EMBEDDED_ORIGIN) {
      const policy = await page.evaluate(
        `document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ""`,
      );
      assert.match(policy, /script-src 'self'/);
      // An inline script is refused by the policy, and says so.
      const inline = await page.evaluate(`new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true });
        const script = document.createElement("script");
        script.textContent = "window.__e2eInline = true";
        document.head.appendChild(script);
        setTimeout(() => resolve(window.__e2eInline ? "ran" : "nothing reported"), 3000);
      })`);
      assert.match(inline, /^script-src/);
    }
    const main = await program.mainWindow();
    const before = await desktop.geometry(main.id);
    const far = await page.invoke("plugin:window|set_position", { x: 2 ** 40 + 100, y: 0 });
    assert.equal(far.ok, false);
    assert.match(far.error, /outside the desktop's coordinates/);
    await sleep(300);
    assert.deepEqual(await desktop.geometry(main.id), before);
  });

  test("a press on a drag region moves the window", async () => {
    const point = await page.evaluate(`(() => {
      for (const region of document.querySelectorAll("[data-velmora-drag-region]")) {
        const box = region.getBoundingClientRect();
        for (let x = box.right - 4; x > box.left; x -= 4) {
          const y = box.top + box.height / 2;
          if (document.elementFromPoint(x, y) === region) return { x: Math.round(x), y: Math.round(y) };
        }
      }
      return null;
    })()`);
    assert.ok(point, "the page has a drag region");
    const before = await desktop.geometry((await program.mainWindow()).id);
    await desktop.mouse("mousemove", before.x + point.x, before.y + point.y);
    await desktop.mouse("mousedown", 1);
    await sleep(300);
    await desktop.mouse("mousemove", before.x + point.x - 100, before.y + point.y - 80);
    await sleep(200);
    await desktop.mouse("mousemove", before.x + point.x - 200, before.y + point.y - 160);
    await sleep(300);
    await desktop.mouse("mouseup", 1);
    const moved = await waitFor("the window moved", async () => {
      const now = await desktop.geometry((await program.mainWindow()).id);
      return now.x !== before.x ? now : undefined;
    });
    assert.deepEqual({ x: moved.x, y: moved.y }, { x: before.x - 200, y: before.y - 160 });
  });

  test("a click on another window hides it; pinned, it stays; each tray click toggles it, a double click too", async () => {
    other = await (async () => {
      desktop.children.push(
        (await import("node:child_process")).spawn("xmessage", ["-geometry", "300x100+100+100", "another window"], {
          env: desktop.env(),
          stdio: "ignore",
        }),
      );
      return waitFor("another application's window", async () =>
        (await desktop.windows()).find((w) => w.className.includes("xmessage") && w.width >= 100),
      );
    })();
    await expectShown(false, "hidden once another window took the focus");

    await clickIcon();
    await expectShown(true, "shown again");
    assert.deepEqual(await desktop.geometry((await program.mainWindow()).id), { ...SHOWN_AT, ...WINDOW });
    await clickOther();
    await expectShown(false, "hidden by the click elsewhere");

    assert.deepEqual(await page.invoke("set_pinned", { pinned: true }), { ok: true, value: null });
    await clickIcon();
    await expectShown(true, "shown while pinned");
    await clickOther();
    await sleep(1000);
    assert.equal(await mainShown(), true, "a pinned window stays");
    // Qt reports the second of two quick clicks as a double click only: it toggles the window all the same.
    await moveToIcon();
    await desktop.mouse("click", "--repeat", 2, "--delay", 120, 1);
    await sleep(1000);
    assert.equal(await mainShown(), true, "two quick clicks hide the window and show it again");
    await sleep(600); // past the double-click interval, so the next click is a click of its own
    await clickIcon();
    await expectShown(false, "hidden by the second tray click");
    assert.deepEqual(await page.invoke("set_pinned", { pinned: false }), { ok: true, value: null });
  });

  test("hidden again after being shown, no thread of the program wakes more than ten times a second", async () => {
    assert.equal(await mainShown(), false);
    assert.deepEqual(await wakefulThreads(), []);
  });

  test("while another program holds the store, the tray, the window and the pin answer at once", async (t) => {
    const HOLD_MS = 3000;
    const saved = await page.invoke("get_settings");
    assert.equal(saved.ok, true);
    const holder = await holdStore(home, HOLD_MS);
    // The page saves the settings: the write waits for the other program's, somewhere other than the main thread.
    // (Readers of the store's write-ahead log never wait for a writer.)
    await page.evaluate(`(() => {
      window.__e2eHeld = {};
      const invoke = window.__VELMORA_IPC__.invoke;
      invoke("save_settings", { settings: ${JSON.stringify(saved.value)} })
        .then(() => invoke("get_settings", {}))
        .then(
          (settings) => Object.assign(window.__e2eHeld, { at: Date.now(), plan: settings.plan }),
          (error) => Object.assign(window.__e2eHeld, { at: Date.now(), error: String(error) }),
        );
      return true;
    })()`);
    assert.equal(holder.releasedAt, null, "the page's call came back only once the store was free");
    const steps = {};
    const step = async (name, action) => {
      const start = Date.now();
      await action();
      steps[name] = Date.now() - start;
      assert.equal(holder.releasedAt, null, `${name} waited for the store (${JSON.stringify(steps)})`);
    };
    await step("tray click, window shown", async () => {
      await clickIcon();
      await expectShown(true, "shown while the store is held");
    });
    await step("click elsewhere, window hidden", async () => {
      await clickOther();
      await expectShown(false, "hidden while the store is held");
    });
    await step("pin set, then the window stays", async () => {
      await page.evaluate(`void window.__VELMORA_IPC__.invoke("set_pinned", { pinned: true })`);
      await clickIcon();
      await expectShown(true, "shown again");
      await clickOther();
      await sleep(300);
      assert.equal(await mainShown(), true, "pinned while the store is held, the window stays");
    });
    t.diagnostic(`steps while the store was held (ms): ${JSON.stringify(steps)}`);

    const answer = await waitFor("the settings' answer", async () => {
      const held = await page.evaluate("window.__e2eHeld");
      return held.at ? held : undefined;
    }, HOLD_MS + 5000, 20);
    assert.equal(answer.error, undefined, "the waiting save succeeds once the store is free");
    assert.equal(answer.plan, "claude_max");
    assert.ok(holder.releasedAt !== null && answer.at >= holder.releasedAt - 50, "it answered after the release");
    assert.equal(await holder.done, 0, holder.output);

    assert.deepEqual(await page.invoke("set_pinned", { pinned: false }), { ok: true, value: null });
    await clickIcon();
    await expectShown(false, "hidden again");
  });

  test("a rescan from the tray menu reloads the page's figures", async () => {
    // Every call the page sends crosses the channel's transport: record them from here on.
    await page.evaluate(`(() => {
      window.__e2eSent = [];
      const transport = qt.webChannelTransport;
      const send = transport.send.bind(transport);
      transport.send = (message) => { window.__e2eSent.push(String(message)); send(message); };
      window.__e2eEvents = [];
      return window.__VELMORA_IPC__.listen("usage-updated", (e) => window.__e2eEvents.push(e)).then(() => true);
    })()`);
    await page.evaluate("window.__e2eSent = []");
    await clickIcon(3);
    await sleep(500);
    await desktop.key("Down", "Down", "Return"); // the second item, "Rescanner les logs"
    const events = await waitFor("the usage-updated event", async () => {
      const received = await page.evaluate("window.__e2eEvents");
      return received.length ? received : undefined;
    });
    assert.equal(events[0].event, "usage-updated");
    assert.equal(events[0].payload, 0);
    await waitFor("the page asking for today's figures again", async () =>
      (await page.evaluate("window.__e2eSent")).some((m) => m.includes("get_stats_today")),
    );
    // The rescan stored today's rows: the page shows the new figure.
    const today = await driver(home, "get_stats_today");
    assert.ok(today.cost_eur > 0, "the rescan stored today's entries");
    await todayInPage(formatEur(today.cost_eur));
    await clickIcon();
    await expectShown(true, "shown for its picture");
    await sleep(500);
    await desktop.screenshot(path.join(ARTEFACTS, "main-window.png"), (await program.mainWindow()).id);
    await clickIcon();
    await expectShown(false, "hidden again");
  });

  test("in the program's own web engine the model list's arrow turns; Escape closes a panel, then hides the window", async () => {
    await clickIcon();
    await expectShown(true, "shown for the keyboard");
    // Chromium 102 ignores the separate `rotate` property: only a turn through `transform` shows.
    const turn = await page.evaluate(`(() => {
      const toggle = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Répartition par modèle"));
      toggle.click();
      document.querySelector("main").scrollTop = 1e6;
      return new Promise((resolve) => setTimeout(() => {
        const [a, b] = getComputedStyle(toggle.querySelector("span")).transform.replace(/[^-\\d.,e]/g, "").split(",").map(Number);
        resolve(Math.round((Math.atan2(b, a) * 180) / Math.PI));
      }, 500));
    })()`);
    assert.equal(turn, 90);
    await desktop.screenshot(path.join(ARTEFACTS, "models-open.png"), (await program.mainWindow()).id);

    await page.evaluate(`document.querySelector("button[aria-label='Réglages']").click()`);
    await waitFor("the settings panel", () => page.evaluate(`document.querySelector("[role=dialog]") !== null`));
    await desktop.key("Escape");
    await waitFor("the settings panel closed", () => page.evaluate(`document.querySelector("[role=dialog]") === null`));
    await sleep(500);
    assert.equal(await mainShown(), true, "closing the panel leaves the window shown");
    await desktop.key("Escape");
    await expectShown(false, "hidden by Escape");
  });

  test("memory of the running program, all its processes together", async () => {
    const memory = await program.memory();
    const report = {
      ...memory,
      rssMiB: Math.round(memory.rssKiB / 1024),
      pssMiB: Math.round(memory.pssKiB / 1024),
      ussMiB: Math.round(memory.ussKiB / 1024),
    };
    await writeFile(path.join(ARTEFACTS, "memory.json"), JSON.stringify(report, null, 2) + "\n");
    console.log(
      `# resident memory: ${report.rssMiB} MiB RSS summed, ${report.pssMiB} MiB PSS, ${report.ussMiB} MiB private` +
        ` (${memory.processes.join(", ")})`,
    );
    assert.ok(memory.processes.includes("QtWebEngineProc"), "the web engine's process is counted");
  });

  test("the menu's quit ends the process with status 0", async () => {
    await clickIcon(3);
    await sleep(500);
    await desktop.key("Up", "Return"); // the last item, "Quitter"
    const exit = await program.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  test("with start at log-on switched off, the next start removes the entry", async () => {
    await driver(home, "save_settings", {
      settings: { ...(await driver(home, "get_settings")), autostart: false },
    });
    // Saving removed the entry already; one left behind must go at the next start too.
    await writeFile(home.autostartEntry, "[Desktop Entry]\nType=Application\nName=Velmora\nExec=velmora --autostarted\n");
    program = new ProgramRun(desktop, home);
    await program.start();
    await program.started();
    await assert.rejects(stat(home.autostartEntry));
    assert.doesNotMatch(program.stderr, /plan auto-détecté/, "a stored plan is not detected again");
    icon = await program.trayIcon();
    await clickIcon(3);
    await sleep(500);
    await desktop.key("Up", "Return");
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });
  });
});

describe("a page discarded while the window is hidden", { concurrency: false }, () => {
  const DISCARD_MS = 3000;
  const desktop = new Desktop();
  let home;
  let program;
  let page;
  let icon;

  const log = () => path.join(home.projects, "-home-dev-src-velmora-e2e", "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001.jsonl");
  /// Appends an assistant line of today with `input` input tokens and waits until the store holds it.
  const appendToday = async (tag, input) => {
    const before = (await driver(home, "get_stats_today")).input_tokens;
    const line = {
      type: "assistant",
      sessionId: "6f0c2a4e-5b1d-4c1e-9a57-0e2e00000001",
      cwd: "/home/dev/src/velmora-e2e",
      uuid: `e2e-discard-${tag}`,
      requestId: `req_e2e_discard_${tag}`,
      timestamp: new Date().toISOString(),
      message: {
        model: "claude-sonnet-4-5-20250929",
        id: `msg_e2e_discard_${tag}`,
        type: "message",
        role: "assistant",
        content: [{ type: "text", text: "done" }],
        usage: { input_tokens: input, output_tokens: 800, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
      },
    };
    await writeFile(log(), JSON.stringify(line) + "\n", { flag: "a" });
    return waitFor("the appended line in the store", async () => {
      const today = await driver(home, "get_stats_today");
      return today.input_tokens === before + input ? today : undefined;
    });
  };
  const renderers = async () => (await program.memory()).each.filter((p) => p.type === "renderer").length;
  const mainShown = async () => {
    const main = (await program.ownWindows()).find((w) => w.width === WINDOW.width && w.height === WINDOW.height);
    return main !== undefined && (await desktop.isMapped(main.id));
  };
  const clickIcon = async () => {
    await desktop.mouse("mousemove", icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
    await desktop.mouse("click", 1);
  };
  const todayText = () =>
    page.evaluate(`(() => {
      const label = [...document.querySelectorAll("body *")].find((e) => e.children.length === 0 && e.textContent.trim() === "Aujourd'hui");
      return label ? label.closest("section")?.textContent ?? "" : "";
    })()`);
  /// Shows the window from the tray and attaches to its page, which the engine has loaded anew.
  const showAndAttach = async () => {
    await clickIcon();
    await waitFor("the window shown", mainShown, 5000);
    await page?.close().catch(() => undefined);
    page = await waitFor("the reloaded page", async () => {
      const attached = await Page.attach(program.debugPort);
      if (await attached.evaluate("document.wasDiscarded && typeof window.__VELMORA_IPC__ === 'object'")) return attached;
      await attached.close();
      return undefined;
    });
  };

  before(async () => {
    await desktop.start();
    home = await makeHome();
    home.env.VELMORA_HIDDEN_PAGE_DISCARD_MS = String(DISCARD_MS);
    program = new ProgramRun(desktop, home);
    await program.start();
    await program.started();
    icon = await program.trayIcon();
  });

  after(async () => {
    await page?.close().catch(() => undefined);
    program?.kill();
    await desktop.stop();
    await home?.remove();
  });

  test("hidden since start-up, the page's renderer process ends", async () => {
    await waitFor("no renderer process", async () => (await renderers()) === 0, 20000);
    assert.equal(await mainShown(), false);
  });

  test("a change while discarded is on the page once the window is shown", async () => {
    const today = await appendToday("1", 40000);
    await showAndAttach();
    await waitFor("today's figure in the reloaded page", async () => (await todayText()).includes(formatEur(today.cost_eur)));
    assert.equal(await renderers(), 1);
  });

  test("the reloaded page listens again: a change while shown reaches it", async () => {
    const today = await appendToday("2", 50000);
    await waitFor("the new figure in the page", async () => (await todayText()).includes(formatEur(today.cost_eur)), 5000);
  });

  test("hidden again, it is discarded again, stays quiet, and shows current figures once more", async () => {
    // An attached debugging client keeps the renderer process alive.
    await page.close();
    page = undefined;
    await clickIcon();
    await waitFor("the window hidden", async () => !(await mainShown()), 5000);
    await waitFor("no renderer process", async () => (await renderers()) === 0, DISCARD_MS + 10000);
    const before = await sample(program.child.pid);
    await sleep(5000);
    const own = difference(before, await sample(program.child.pid)).processes.find((p) => p.pid === program.child.pid);
    assert.deepEqual(own.threads.filter((t) => t.wakeupsPerSecond > 10).map((t) => t.name), []);
    const today = await appendToday("3", 60000);
    await showAndAttach();
    await waitFor("today's figure in the reloaded page", async () => (await todayText()).includes(formatEur(today.cost_eur)));
  });
});
