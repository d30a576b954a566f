import type { Locator, Page } from "playwright-core";
import { expect, test } from "vitest";
import type { MockScenario } from "./bridgeMock";
import { day, fullScenario, OVERRUN_LIMITS, REAL_LIMITS, TODAY, WEEK } from "./fixtures";
import { openDashboard, usePageRig, type OpenPage } from "./harness";

const rig = usePageRig();

async function withDashboard(scenario: MockScenario, run: (view: OpenPage) => Promise<void>, now?: Date) {
  const view = await openDashboard(rig(), scenario, { now });
  try {
    await run(view);
  } finally {
    await view.close();
  }
}

function section(page: Page, title: string): Locator {
  return page.locator("section").filter({ has: page.getByRole("heading", { name: title, exact: true }) });
}

async function sectionValue(page: Page, title: string): Promise<string | null> {
  const row = section(page, title).locator("> div").first();
  const spans = row.locator("> span");
  return (await spans.count()) === 0 ? null : spans.first().innerText();
}

function barFills(page: Page): Promise<(string | null)[]> {
  return page
    .locator(".recharts-bar-rectangle path")
    .evaluateAll((paths) => paths.map((path) => path.getAttribute("fill")));
}

/** Lets the bars finish growing before a screenshot. */
async function settleCharts(page: Page) {
  await page.waitForTimeout(900);
}

async function scrollMain(page: Page, to: "bottom" | number) {
  await page.locator("main").evaluate((main, target) => {
    main.scrollTop = target === "bottom" ? main.scrollHeight : target;
  }, to);
}

const STAT_KEYS = [
  "get_stats_today",
  "get_stats_week",
  "get_stats_month",
  "get_model_breakdown:month",
  "get_limits",
  "get_burn",
  "get_project_breakdown:month",
];

test("before the first answer the page shows its empty state", async () => {
  const scenario = { ...fullScenario(), held: [...STAT_KEYS, "get_model_breakdown:today", "get_real_limits"] };
  await withDashboard(scenario, async ({ page, screenshot, callsOf }) => {
    await page.getByRole("heading", { name: "Aujourd'hui" }).waitFor();
    expect(await sectionValue(page, "Aujourd'hui")).toBeNull();
    expect(await sectionValue(page, "Ce mois")).toBeNull();
    expect(await sectionValue(page, "Cette semaine")).toBe("0,000 €");
    expect(await section(page, "Aujourd'hui").innerText()).toMatch(/0\s+IN\s+0\s+OUT\s+0\s+CACHE/);
    expect(await page.getByRole("heading", { name: "Limites Claude" }).count()).toBe(0);
    expect(await page.getByRole("heading", { name: "Tendance" }).count()).toBe(0);
    expect(await section(page, "Top projets (mois)").locator("p").innerText()).toBe("Aucune donnée ce mois-ci.");
    expect(await page.locator("footer").innerText()).toContain("Sync : —");
    expect(await page.getByRole("button", { name: "Rescan" }).isDisabled()).toBe(true);
    expect(await page.locator("header").first().locator("span.rounded-md").count()).toBe(0);
    expect((await callsOf("set_pinned")).map((call) => call.args)).toEqual([{ pinned: false }]);
    await screenshot("01-before-first-answer");
  });
});

test("a full state shows every section with its figures", async () => {
  await withDashboard(fullScenario(), async ({ page, screenshot, consoleLines }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    // Today's top model comes from its own call, which may answer after the figures.
    await expect.poll(() => page.locator("header").first().innerText()).toBe("Velmora\nopus-4-5-20251101");
    expect(await sectionValue(page, "Aujourd'hui")).toBe("4,61 €");
    expect(await section(page, "Aujourd'hui").innerText()).toMatch(/182\.4k\s+IN\s+96\.3k\s+OUT\s+2\.8M\s+CACHE/);
    expect(await sectionValue(page, "Cette semaine")).toBe("23,31 €");
    expect(await sectionValue(page, "Ce mois")).toBe("129,43 €");
    expect(await section(page, "Ce mois").innerText()).toContain("🟢\nTrès rentable\n129,43 € consommés / 93,00 € abo");
    const limits = await section(page, "Limites Claude").innerText();
    expect(limits).toContain("Session (5 h)\n43 %\n2.1M / 5.0M · 6,42 €\nlibère dans 3h07");
    expect(limits).toContain("Semaine (7 j)\n74 %\n36.8M / 50.0M · 98,30 €\nlibère dans 3j 8h");
    expect(limits).toContain("Estimations (budgets configurés). Ajoute ton sessionKey pour les vraies limites.");
    expect(limits).not.toContain("Aucun sessionKey configuré");
    const trend = await section(page, "Tendance").innerText();
    expect(trend).toContain("≈ 7,19 €/ jour");
    expect(trend).toContain("Projection mois : 222,89 € · x2.4 abo");
    expect(trend).toContain("14 derniers jours");
    expect(await page.locator("footer").innerText()).toContain("Sync : 13:05");
    expect(await page.getByRole("button", { name: "Rescan" }).isDisabled()).toBe(false);

    await settleCharts(page);
    const ticks = await page
      .locator(".recharts-cartesian-axis-tick-value")
      .evaluateAll((labels) => labels.map((label) => label.textContent));
    expect(ticks).toEqual(["J", "V", "S", "D", "L", "M", "M"]);
    // Sunday cost nothing, so it draws no bar.
    expect(await barFills(page)).toEqual([...Array(5).fill("#3f3f46"), "#7c3aed"]);
    const sparkline = page.locator("section .recharts-area-curve");
    expect(await sparkline.getAttribute("stroke")).toBe("#a855f7");
    expect(await page.locator("linearGradient#burnFill stop").count()).toBe(2);
    await screenshot("02-full-top");

    await scrollMain(page, 330);
    await screenshot("03-full-limits-trend");

    await page.getByRole("button", { name: /Répartition par modèle/ }).click();
    const models = page.locator("section").last();
    expect(await models.innerText()).toContain("opus-4-5-20251101\n81,27 € · 48.3M");
    await scrollMain(page, "bottom");
    await page.waitForTimeout(200);
    await screenshot("04-full-projects-models");
    expect(consoleLines.filter((line) => line.startsWith("error") || line.startsWith("pageerror"))).toEqual([]);
  });
});

/** The turn of the model breakdown's arrow, in degrees, from its computed transform. */
function arrowTurn(page: Page): Promise<number> {
  return page
    .getByRole("button", { name: /Répartition par modèle/ })
    .locator("span")
    .evaluate((arrow) => {
      const transform = getComputedStyle(arrow).transform;
      if (transform === "none") return 0;
      const [a, b] = transform
        .slice(transform.indexOf("(") + 1)
        .split(",")
        .map(Number);
      return Math.round((Math.atan2(b, a) * 180) / Math.PI);
    });
}

test("the model breakdown's arrow turns by a quarter while the list is open", async () => {
  await withDashboard(fullScenario(), async ({ page, screenshot }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await scrollMain(page, "bottom");
    const toggle = page.getByRole("button", { name: /Répartition par modèle/ });
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    expect(await arrowTurn(page)).toBe(0);
    await screenshot("17-models-closed");

    await toggle.click();
    expect(await toggle.getAttribute("aria-expanded")).toBe("true");
    await expect.poll(() => arrowTurn(page)).toBe(90);
    await scrollMain(page, "bottom");
    await screenshot("18-models-open-arrow-turned");

    await toggle.click();
    await expect.poll(() => arrowTurn(page)).toBe(0);
  });
});

test("the header and its left group are drag regions; their children are not", async () => {
  await withDashboard(fullScenario(), async ({ page }) => {
    await page.getByRole("heading", { name: "Aujourd'hui" }).waitFor();
    const marked = await page
      .locator("[data-velmora-drag-region]")
      .evaluateAll((nodes) => nodes.map((node) => [node.tagName, node.getAttribute("data-velmora-drag-region")]));
    expect(marked).toEqual([
      ["HEADER", "true"],
      ["DIV", "true"],
    ]);
  });
});

test("hovering a day shows its amount alone in the tooltip", async () => {
  await withDashboard(fullScenario(), async ({ page, screenshot }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await settleCharts(page);
    const bars = page.locator(".recharts-bar-rectangle");
    // Monday's bar: the fourth drawn, after Thursday, Friday and Saturday (Sunday draws none).
    await bars.nth(3).hover();
    const tooltip = page.locator(".recharts-default-tooltip");
    await tooltip.waitFor();
    expect(await tooltip.innerText()).toBe("5,12 €");
    const cursor = page.locator(".recharts-tooltip-cursor");
    expect(await cursor.getAttribute("fill")).toBe("rgba(124,58,237,0.08)");
    expect(await cursor.getAttribute("stroke")).toBe("none");
    await screenshot("05-week-tooltip");
  });
});

test("today's bar shows in its tooltip the amount beside Aujourd'hui, rounded once", async () => {
  const scenario = fullScenario();
  // Rounded to four decimals first, 22.57502 would show as 22,57 €.
  scenario.answers.get_stats_today = { ...TODAY, cost_eur: 22.57502 };
  scenario.answers.get_stats_week = [...WEEK.slice(0, 6), { ...WEEK[6], cost_eur: 22.57502 }];
  await withDashboard(scenario, async ({ page }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await settleCharts(page);
    await page.locator(".recharts-bar-rectangle").last().hover();
    const tooltip = page.locator(".recharts-default-tooltip");
    await tooltip.waitFor();
    expect(await tooltip.innerText()).toBe("22,58 €");
    expect(await sectionValue(page, "Aujourd'hui")).toBe("22,58 €");
  });
});

test("a failed first refresh leaves the empty state but enables rescan and still asks for the real limits", async () => {
  const scenario = fullScenario();
  scenario.failures = { get_burn: "database is locked" };
  await withDashboard(scenario, async ({ page, consoleLines, callsOf }) => {
    await page.getByRole("button", { name: "Rescan" }).and(page.locator(":enabled")).waitFor();
    expect(await sectionValue(page, "Aujourd'hui")).toBeNull();
    expect(await page.getByRole("heading", { name: "Limites Claude" }).count()).toBe(0);
    expect(await page.locator("footer").innerText()).toContain("Sync : —");
    expect(consoleLines).toContain("error: stats refresh failed: database is locked");
    await expect.poll(async () => (await callsOf("get_real_limits")).length).toBe(1);
  });
});

test("a usage-updated event reloads every figure once; a failed reload keeps the old ones", async () => {
  await withDashboard(fullScenario(), async ({ page, callsOf }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    expect(await callsOf("get_stats_today")).toHaveLength(1);

    await page.evaluate(
      (today) => {
        window.__velmoraMock.setAnswer("get_stats_today", today);
        window.__velmoraMock.emit("usage-updated", 7);
      },
      { ...TODAY, cost_eur: 9.5 },
    );
    await page.getByText("9,50 €").waitFor();
    expect(await callsOf("get_stats_today")).toHaveLength(2);
    const periods = async (period: string) =>
      (await callsOf("get_model_breakdown")).filter((call) => call.args.period === period).length;
    // Today's top model is read at the first render and on each new sync time.
    await expect.poll(() => periods("today")).toBe(3);
    expect(await periods("month")).toBe(2);

    await page.evaluate(
      (today) => {
        window.__velmoraMock.setAnswer("get_stats_today", today);
        window.__velmoraMock.setFailure("get_limits", "database is locked");
        window.__velmoraMock.emit("usage-updated", 0);
      },
      { ...TODAY, cost_eur: 1.25 },
    );
    await expect.poll(async () => (await callsOf("get_real_limits")).length).toBe(3);
    expect(await sectionValue(page, "Aujourd'hui")).toBe("9,50 €");
  });
});

test("rescan runs trigger_rescan then a refresh; a failed rescan refreshes nothing", async () => {
  await withDashboard(fullScenario(), async ({ page, callsOf }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await page.getByRole("button", { name: "Rescan" }).click();
    await expect.poll(async () => (await callsOf("get_stats_today")).length).toBe(2);
    const order = (await callsOf("trigger_rescan")).length;
    expect(order).toBe(1);

    await page.evaluate(() =>
      window.__velmoraMock.setFailure("trigger_rescan", "poisoned lock: another task failed inside"),
    );
    await page.getByRole("button", { name: "Rescan" }).click();
    await expect.poll(async () => (await callsOf("trigger_rescan")).length).toBe(2);
    await page.waitForTimeout(200);
    expect(await callsOf("get_stats_today")).toHaveLength(2);
  });
});

test("overrun gauges show the mark, full red bars and hide a zero reset", async () => {
  const scenario = fullScenario();
  scenario.answers.get_limits = OVERRUN_LIMITS;
  await withDashboard(scenario, async ({ page, screenshot }) => {
    const limits = section(page, "Limites Claude");
    await limits.waitFor();
    const text = await limits.innerText();
    expect(text).toContain("Session (5 h)\n⚠ dépassé ·123 %\n6.2M / 5.0M · 18,90 €\nlibère dans 42min");
    expect(text).toContain("Semaine (7 j)\n⚠ dépassé ·100 %\n50.2M / 50.0M · 141,70 €\n");
    expect(text).not.toMatch(/Semaine \(7 j\)[^]*libère/);
    const fills = await limits
      .locator(".h-2 > div")
      .evaluateAll((bars) =>
        bars.map((bar) => [(bar as HTMLElement).style.width, getComputedStyle(bar).backgroundColor]),
      );
    expect(fills).toEqual([
      ["100%", "rgb(239, 68, 68)"],
      ["100%", "rgb(239, 68, 68)"],
    ]);
    await scrollMain(page, 330);
    await screenshot("06-limits-overrun");
  });
});

test("real limits replace the estimates when the web service answered", async () => {
  const scenario = fullScenario();
  scenario.answers.get_real_limits = REAL_LIMITS;
  await withDashboard(scenario, async ({ page, screenshot }) => {
    const limits = section(page, "Limites Claude");
    await limits.getByText("● Données réelles via claude.ai").waitFor();
    const text = await limits.innerText();
    expect(text).toContain("Session (5 h)\n38 %\n\u00a0\nreset dans 2h22");
    expect(text).toContain("Semaine — tous modèles\n65 %\n\u00a0\nreset dans 3j 11h");
    expect(text).toContain("Semaine — Claude Code\n91 %\n\u00a0\nreset dans 3j 11h");
    expect(text).not.toContain("Estimations");
    expect(text).not.toContain("libère");
    await scrollMain(page, 330);
    await screenshot("07-limits-real");
  });
});

test("with a stored key, a failed real-limits answer shows the estimates and its failure, not the key prompt", async () => {
  const scenario = fullScenario();
  scenario.answers.get_real_limits = {
    ...REAL_LIMITS,
    available: false,
    error: "HTTP 401 — sessionKey invalide/expiré ?",
  };
  await withDashboard(scenario, async ({ page, screenshot }) => {
    const limits = section(page, "Limites Claude");
    await limits.getByText(/^Estimations/).waitFor();
    const text = await limits.innerText();
    expect(text).toContain("Session (5 h)\n43 %\n2.1M / 5.0M · 6,42 €\nlibère dans 3h07");
    expect(text).toContain(
      "Estimations (budgets configurés). Vraies limites indisponibles : HTTP 401 — sessionKey invalide/expiré ?",
    );
    expect(text).not.toContain("Ajoute ton sessionKey");
    expect(text).not.toContain("Données réelles");
    await scrollMain(page, 330);
    await screenshot("20-limits-real-failed");
  });
});

test("between local and UTC midnight the highlighted bar is the local date's, the last one", async () => {
  const scenario = fullScenario();
  // 00:30 on the 19th in Paris is still the 18th in UTC; the native week ends on the local 19th.
  scenario.answers.get_stats_week = [
    ...WEEK.slice(1).map((entry) => ({ ...entry, cost_eur: entry.cost_eur + 1 })),
    day("2026-03-19", 0.42, 300_000),
  ];
  await withDashboard(
    scenario,
    async ({ page }) => {
      await page.getByRole("heading", { name: "Tendance" }).waitFor();
      await settleCharts(page);
      expect(await barFills(page)).toEqual([...Array(6).fill("#3f3f46"), "#7c3aed"]);
    },
    new Date("2026-03-18T23:30:00Z"),
  );
});

const NO_FOLDER_TEXT =
  "Aucun dossier de logs Claude Code trouvé\n\nCherché dans ~/.claude/projects, $CLAUDE_CONFIG_DIR/projects, " +
  "~/.config/claude/projects et les dossiers de VELMORA_PROJECTS_DIR. Lance Claude Code une première fois, puis Rescan.";

test("with no log folder at all the page says so once, above the zeros, until a rescan finds one", async () => {
  const scenario = fullScenario();
  Object.assign(scenario.answers, {
    get_scan_dirs: [],
    get_stats_today: day(TODAY.date, 0),
    get_stats_week: WEEK.map((entry) => ({ ...entry, cost_eur: 0 })),
    get_stats_month: { total_cost_eur: 0, subscription_cost_eur: 20, roi_ratio: 0, days: [] },
    "get_model_breakdown:month": [],
    "get_model_breakdown:today": [],
    "get_project_breakdown:month": [],
  });
  await withDashboard(scenario, async ({ page, screenshot, callsOf }) => {
    const notice = page.getByRole("status");
    await notice.waitFor();
    expect(await notice.innerText()).toBe(NO_FOLDER_TEXT);
    expect(await page.getByText("Aucun dossier de logs Claude Code trouvé").count()).toBe(1);
    // Above the first section.
    const [noticeBox, todayBox] = await Promise.all([notice.boundingBox(), section(page, "Aujourd'hui").boundingBox()]);
    expect(noticeBox!.y + noticeBox!.height).toBeLessThanOrEqual(todayBox!.y);
    await screenshot("19-no-log-folder");

    await page.evaluate(() => window.__velmoraMock.setAnswer("get_scan_dirs", ["/home/ana/.claude/projects"]));
    await page.getByRole("button", { name: "Rescan" }).click();
    await notice.waitFor({ state: "detached" });
    expect(await callsOf("get_scan_dirs")).toHaveLength(2);
  });
});

test("with a log folder, or when the folders cannot be asked, nothing is said about them", async () => {
  const scenario = fullScenario();
  await withDashboard(scenario, async ({ page, callsOf }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await expect.poll(async () => (await callsOf("get_scan_dirs")).length).toBe(1);
    await page.waitForTimeout(100);
    expect(await page.getByRole("status").count()).toBe(0);
  });
  scenario.failures = { get_scan_dirs: "poisoned lock: another task failed inside" };
  await withDashboard(scenario, async ({ page, callsOf }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    await expect.poll(async () => (await callsOf("get_scan_dirs")).length).toBe(1);
    await page.waitForTimeout(100);
    expect(await page.getByRole("status").count()).toBe(0);
  });
});

test("a verdict of x2.0 and a projection without ratio", async () => {
  const scenario = fullScenario();
  scenario.answers.get_stats_month = { total_cost_eur: 40, subscription_cost_eur: 20, roi_ratio: 2, days: [] };
  scenario.answers.get_burn = { daily_avg_eur: 0.4, projected_month_eur: 12.4, projected_roi: 0, sparkline: [] };
  scenario.answers["get_model_breakdown:today"] = [];
  await withDashboard(scenario, async ({ page }) => {
    await page.getByRole("heading", { name: "Tendance" }).waitFor();
    expect(await section(page, "Ce mois").innerText()).toContain("✅\nRentabilité x2.0");
    const trend = await section(page, "Tendance").innerText();
    expect(trend).toContain("Projection mois : 12,40 €");
    expect(trend).not.toContain("abo");
    expect(await page.locator("header").first().innerText()).toBe("Velmora");
  });
});
