import type { Page } from "playwright-core";
import { expect, test } from "vitest";
import type { MockScenario } from "./bridgeMock";
import { fullScenario, SETTINGS } from "./fixtures";
import { openDashboard, usePageRig, type OpenPage } from "./harness";

const rig = usePageRig();

async function withDashboard(scenario: MockScenario, run: (view: OpenPage) => Promise<void>) {
  const view = await openDashboard(rig(), scenario);
  try {
    await view.page.getByRole("heading", { name: "Tendance" }).waitFor();
    await run(view);
  } finally {
    await view.close();
  }
}

async function pinnedFlags(view: OpenPage): Promise<unknown[]> {
  return (await view.callsOf("set_pinned")).map((call) => call.args.pinned);
}

async function openSettings(page: Page) {
  await page.getByRole("button", { name: "Réglages" }).click();
  await page.getByRole("heading", { name: "Réglages" }).waitFor();
}

const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });

/** No console line may carry a setting or the session key. */
function expectNoSettingsInConsole(view: OpenPage) {
  const joined = view.consoleLines.join("\n");
  expect(joined).not.toContain(SETTINGS.session_key);
  expect(joined).not.toContain("sk-ant-sid01-");
  expect(joined).not.toMatch(/12500000|session_limit_tokens|notify_threshold_pct/);
}

test("the settings panel shows the stored values, in millions for the limits, and pins the window", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page, screenshot } = view;
    await openSettings(page);
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("20");
    expect(await field(page, "Taux USD → EUR").inputValue()).toBe("0.93");
    expect(await field(page, "Limite session 5h (M tokens)").inputValue()).toBe("5");
    expect(await field(page, "Limite semaine 7j (M tokens)").inputValue()).toBe("12.5");
    expect(await field(page, "Démarrage automatique").isChecked()).toBe(true);
    expect(await field(page, "Alertes de seuil").isChecked()).toBe(true);
    expect(await field(page, "Seuil d'alerte (%)").inputValue()).toBe("80");
    const key = field(page, "sessionKey claude.ai (vraies limites)");
    expect(await key.getAttribute("type")).toBe("password");
    expect(await key.getAttribute("placeholder")).toBe("sk-ant-sid01-…");
    expect(await key.inputValue()).toBe(SETTINGS.session_key);
    const steps = await page
      .locator("form input[role=spinbutton]")
      .evaluateAll((inputs) =>
        inputs.map((input) => [
          input.getAttribute("data-step"),
          input.getAttribute("aria-valuemin"),
          input.getAttribute("aria-valuemax"),
        ]),
      );
    expect(steps).toEqual([
      ["1", "0", null],
      ["0.01", "0", null],
      ["0.1", "0", null],
      ["1", "0", null],
      ["5", "1", "100"],
    ]);
    const body = await page.locator("body").innerText();
    expect(body).toContain("Plan détecté : Max 5×");
    expect(body).toContain(
      "claude.ai → DevTools (F12) → Application → Cookies → copie la valeur de sessionKey. Stocké localement uniquement. Affiche tes % réels (session 5h, semaine, Claude Code).",
    );
    expect(body).toContain("Les limites Claude ne sont pas publiques — ajuste-les selon ton plan.");
    expect(await page.locator("[data-velmora-drag-region]").last().innerText()).toBe("Réglages\n✕");
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true]);
    await screenshot("08-settings");

    // A click on a row's text acts on its control.
    await page.getByText("Démarrage automatique").click();
    expect(await field(page, "Démarrage automatique").isChecked()).toBe(false);
    await field(page, "Seuil d'alerte (%)").focus();
    await page.locator("form").evaluate((form) => (form.scrollTop = form.scrollHeight));
    await screenshot("09-settings-scrolled-focused");
    expectNoSettingsInConsole(view);
  });
});

test("Appliquer copies the plan into the form; closing with ✕ saves nothing", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page, screenshot } = view;
    await openSettings(page);
    await page.getByRole("button", { name: "Appliquer" }).click();
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("93");
    expect(await field(page, "Limite session 5h (M tokens)").inputValue()).toBe("88");
    expect(await field(page, "Limite semaine 7j (M tokens)").inputValue()).toBe("1500");
    await page.getByRole("button", { name: "Appliquer" }).click();
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("93");
    expect(await page.getByRole("button", { name: "Appliquer" }).count()).toBe(1);
    await screenshot("10-settings-plan-applied");

    await page.getByRole("button", { name: "Fermer" }).click();
    await page.getByRole("heading", { name: "Réglages" }).waitFor({ state: "detached" });
    expect(await view.callsOf("save_settings")).toHaveLength(0);
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false]);

    await openSettings(page);
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("20");
  });
});

test("saving sends the whole record as typed, refreshes once, closes; the next opening shows it", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page, screenshot } = view;
    await openSettings(page);
    await page.getByRole("button", { name: "Appliquer" }).click();
    await field(page, "Abonnement (€/mois)").fill("");
    // A decimal comma is typed as such, key by key, and read as a decimal point.
    await field(page, "Taux USD → EUR").fill("");
    await field(page, "Taux USD → EUR").pressSequentially("0,95");
    expect(await field(page, "Taux USD → EUR").inputValue()).toBe("0,95");
    await field(page, "Limite session 5h (M tokens)").fill("2,5");
    await field(page, "Seuil d'alerte (%)").fill("95");
    await field(page, "Alertes de seuil").uncheck();
    await field(page, "sessionKey claude.ai (vraies limites)").fill("  sk-ant-sid01-new ");
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("");

    await page.evaluate(() => window.__velmoraMock.hold("save_settings"));
    await page.getByRole("button", { name: "Enregistrer" }).click();
    const busy = page.getByRole("button", { name: "Enregistrement…" });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    await screenshot("11-settings-saving");
    const refreshesBefore = (await view.callsOf("get_stats_today")).length;
    await page.evaluate(() => window.__velmoraMock.release("save_settings"));

    await page.getByRole("heading", { name: "Réglages" }).waitFor({ state: "detached" });
    const saved = await view.callsOf("save_settings");
    expect(saved.map((call) => call.args)).toEqual([
      {
        settings: {
          subscription_cost_eur: 0,
          usd_to_eur_rate: 0.95,
          autostart: true,
          session_limit_tokens: 2_500_000,
          weekly_limit_tokens: 1_500_000_000,
          plan: "max_5x",
          notify_enabled: false,
          notify_threshold_pct: 95,
          session_key: "  sk-ant-sid01-new ",
        },
      },
    ]);
    await expect.poll(async () => (await view.callsOf("get_stats_today")).length).toBe(refreshesBefore + 1);
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false]);

    await openSettings(page);
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("0");
    expect(await field(page, "Taux USD → EUR").inputValue()).toBe("0.95");
    expect(await field(page, "Limite session 5h (M tokens)").inputValue()).toBe("2.5");
    expect(await field(page, "Seuil d'alerte (%)").inputValue()).toBe("95");
    expectNoSettingsInConsole(view);
  });
});

test("refused values are named beside their fields and nothing is saved until they are corrected", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page, screenshot } = view;
    await openSettings(page);
    await field(page, "Abonnement (€/mois)").fill("-5");
    await field(page, "Taux USD → EUR").fill("abc");
    await field(page, "Limite semaine 7j (M tokens)").fill("1e999");
    await field(page, "Seuil d'alerte (%)").fill("150");
    await page.getByRole("button", { name: "Enregistrer" }).click();

    const alerts = page.getByRole("alert");
    await expect
      .poll(() => alerts.allInnerTexts())
      .toEqual(["Doit être positif ou nul", "Nombre invalide", "Nombre trop grand", "Entre 1 et 100"]);
    // Each message describes its own field, which is marked invalid; the first one has the focus.
    for (const [label, message] of [
      ["Abonnement (€/mois)", "Doit être positif ou nul"],
      ["Seuil d'alerte (%)", "Entre 1 et 100"],
    ]) {
      const input = field(page, label);
      expect(await input.getAttribute("aria-invalid")).toBe("true");
      const described = await input.getAttribute("aria-describedby");
      expect(await page.locator(`[id="${described}"]`).innerText()).toBe(message);
    }
    expect(await field(page, "Limite session 5h (M tokens)").getAttribute("aria-invalid")).toBeNull();
    expect(await field(page, "Abonnement (€/mois)").evaluate((input) => input === document.activeElement)).toBe(true);
    expect(await page.getByRole("heading", { name: "Réglages" }).isVisible()).toBe(true);
    await screenshot("16-settings-refused");

    // Correcting a field takes its message away; the others stay until they are corrected too.
    await field(page, "Abonnement (€/mois)").fill("20");
    await field(page, "Taux USD → EUR").fill("0,93");
    await field(page, "Limite semaine 7j (M tokens)").fill("50");
    expect(await alerts.allInnerTexts()).toEqual(["Entre 1 et 100"]);
    await field(page, "Seuil d'alerte (%)").fill("");
    await page.getByRole("button", { name: "Enregistrer" }).click();
    await expect.poll(() => alerts.allInnerTexts()).toEqual(["Entre 1 et 100"]);
    await page.waitForTimeout(200);
    expect(await view.callsOf("save_settings")).toHaveLength(0);

    await field(page, "Seuil d'alerte (%)").fill("100");
    await page.getByRole("button", { name: "Enregistrer" }).click();
    await page.getByRole("heading", { name: "Réglages" }).waitFor({ state: "detached" });
    const saved = await view.callsOf("save_settings");
    expect(saved.map((call) => call.args.settings)).toEqual([
      { ...SETTINGS, weekly_limit_tokens: 50_000_000, notify_threshold_pct: 100 },
    ]);
  });
});

test("the arrow keys step a number field within its bounds", async () => {
  await withDashboard(fullScenario(), async ({ page }) => {
    await openSettings(page);
    const threshold = field(page, "Seuil d'alerte (%)");
    await threshold.fill("90");
    await threshold.press("ArrowUp");
    expect(await threshold.inputValue()).toBe("95");
    await threshold.press("ArrowUp");
    await threshold.press("ArrowUp");
    expect(await threshold.inputValue()).toBe("100");
    await threshold.fill("4");
    await threshold.press("ArrowDown");
    expect(await threshold.inputValue()).toBe("1");
    const rate = field(page, "Taux USD → EUR");
    await rate.press("ArrowUp");
    expect(await rate.inputValue()).toBe("0.94");
    const session = field(page, "Limite session 5h (M tokens)");
    await session.fill("0,1");
    await session.press("ArrowDown");
    await session.press("ArrowDown");
    expect(await session.inputValue()).toBe("0");
  });
});

test("a failed save keeps the panel open with the working copy and the button usable", async () => {
  const scenario = fullScenario();
  scenario.failures = {
    save_settings: "database is locked",
  };
  await withDashboard(scenario, async (view) => {
    const { page, screenshot } = view;
    await openSettings(page);
    await field(page, "Limite semaine 7j (M tokens)").fill("1500");
    await field(page, "sessionKey claude.ai (vraies limites)").fill("sk-ant-sid01-typed-secret");
    const refreshesBefore = (await view.callsOf("get_stats_today")).length;
    await page.getByRole("button", { name: "Enregistrer" }).click();
    await expect.poll(async () => (await view.callsOf("save_settings")).length).toBe(1);
    const save = page.getByRole("button", { name: "Enregistrer" });
    await save.and(page.locator(":enabled")).waitFor();
    expect(await field(page, "Limite semaine 7j (M tokens)").inputValue()).toBe("1500");
    expect(await field(page, "sessionKey claude.ai (vraies limites)").inputValue()).toBe("sk-ant-sid01-typed-secret");
    expect((await view.callsOf("get_stats_today")).length).toBe(refreshesBefore);
    expect(await pinnedFlags(view)).toEqual([false, true]);
    expect(view.consoleLines).toContain("error: settings save failed");
    expect(view.consoleLines.join("\n")).not.toContain("sk-ant-sid01-typed-secret");
    await screenshot("12-settings-save-failed");
  });
});

test("unreadable settings show the error in a panel that still closes and unpins", async () => {
  const scenario = fullScenario();
  scenario.failures = { get_settings: "database disk image is malformed" };
  await withDashboard(scenario, async (view) => {
    const { page, screenshot } = view;
    await page.getByRole("button", { name: "Réglages" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.innerText()).toBe("Impossible de lire les réglages : database disk image is malformed");
    expect(await page.locator("form").count()).toBe(0);
    expect(view.consoleLines).toContain("error: settings load failed: database disk image is malformed");
    await screenshot("13-settings-unreadable");
    await page.getByRole("button", { name: "Fermer" }).click();
    await alert.waitFor({ state: "detached" });
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false]);
  });
});

test("without a detected plan there is no banner", async () => {
  const scenario = fullScenario();
  scenario.answers.get_detected_plan = { ...(scenario.answers.get_detected_plan as object), detected: false };
  await withDashboard(scenario, async ({ page }) => {
    await openSettings(page);
    expect(await page.getByRole("button", { name: "Appliquer" }).count()).toBe(0);
    expect(await page.locator("body").innerText()).not.toContain("Plan détecté");
  });
});

test("the tips panel lists the eleven tips in order and closes back to the same scroll position", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page, screenshot } = view;
    await page.locator("main").evaluate((main) => (main.scrollTop = 250));
    const tipsButton = page.getByRole("button", { name: "Guide anti-conso" });
    expect(await tipsButton.getAttribute("title")).toBe("Réduire la conso de tokens");
    await tipsButton.click();
    await page.getByRole("heading", { name: "Réduire la conso de tokens" }).waitFor();
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true]);
    expect(await page.getByText("Atteins tes limites moins vite, sans perdre en efficacité.").count()).toBe(1);
    const titles = await page.locator("li.rounded-lg > div").allInnerTexts();
    expect(titles).toEqual([
      "🔥\nGarde le cache chaud",
      "🧹\n/clear entre deux tâches",
      "📉\n/compact quand ça gonfle",
      "🗜️\nActive des skills qui compriment",
      "🎯\nCible les fichiers",
      "🔌\nCoupe les MCP inutiles",
      "📄\nCLAUDE.md court",
      "🤖\nLe bon modèle",
      "✂️\nDemande du concis",
      "🌐\nAttention au web/fichiers lourds",
      "📦\nUne tâche par session",
    ]);
    await screenshot("14-tips");
    await page.locator("ul.overflow-y-auto").evaluate((list) => (list.scrollTop = list.scrollHeight));
    await screenshot("15-tips-end");

    await page.getByRole("button", { name: "Fermer" }).click();
    await page.getByRole("heading", { name: "Réduire la conso de tokens" }).waitFor({ state: "detached" });
    expect(await page.locator("main").evaluate((main) => main.scrollTop)).toBe(250);
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false]);
  });
});

/** Where the keyboard focus is: inside a panel or not, and the focused element's name. */
function focused(page: Page): Promise<[boolean, string]> {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active) return [false, ""];
    const name =
      active.getAttribute("aria-label") ||
      (active.id ? active.id : "") ||
      (active.tagName === "UL" ? "list" : active.innerText.trim());
    return [active.closest("[role=dialog]") !== null, name];
  });
}

test("Escape closes the open panel as its close button does; with none open it hides the window", async () => {
  await withDashboard(fullScenario(), async (view) => {
    const { page } = view;
    await openSettings(page);
    await field(page, "Abonnement (€/mois)").fill("35");
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Réglages" }).waitFor({ state: "detached" });
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false]);
    // The focus goes back to the button that opened the panel.
    expect(await focused(page)).toEqual([false, "Réglages"]);

    await page.getByRole("button", { name: "Guide anti-conso" }).click();
    await page.getByRole("heading", { name: "Réduire la conso de tokens" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Réduire la conso de tokens" }).waitFor({ state: "detached" });
    await expect.poll(() => pinnedFlags(view)).toEqual([false, true, false, true, false]);
    await page.waitForTimeout(200);
    expect(await view.callsOf("plugin:window|hide")).toHaveLength(0);
    expect(await view.callsOf("save_settings")).toHaveLength(0);

    await page.keyboard.press("Escape");
    await expect.poll(async () => (await view.callsOf("plugin:window|hide")).length).toBe(1);
    expect(await pinnedFlags(view)).toEqual([false, true, false, true, false]);

    // Escape closed the settings without saving: the next opening shows the stored value.
    await openSettings(page);
    expect(await field(page, "Abonnement (€/mois)").inputValue()).toBe("20");
  });
});

test("Tab and Shift+Tab go round the open panel's controls and never reach the dashboard behind", async () => {
  await withDashboard(fullScenario(), async ({ page }) => {
    await openSettings(page);
    const visited: [boolean, string][] = [];
    for (let press = 0; press < 12; press += 1) {
      await page.keyboard.press("Tab");
      visited.push(await focused(page));
    }
    const inside = (names: string[]) => names.map((name): [boolean, string] => [true, name]);
    const settingsStops = inside([
      "Fermer",
      "Appliquer",
      "setting-subscription_cost_eur",
      "setting-usd_to_eur_rate",
      "setting-session_limit_tokens",
      "setting-weekly_limit_tokens",
      "setting-autostart",
      "setting-notify_enabled",
      "setting-notify_threshold_pct",
      "session-key",
      "Enregistrer",
    ]);
    expect(visited).toEqual([...settingsStops, [true, "Fermer"]]);
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toEqual([true, "Enregistrer"]);
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Réglages" }).waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Guide anti-conso" }).click();
    await page.getByRole("heading", { name: "Réduire la conso de tokens" }).waitFor();
    const tips: [boolean, string][] = [];
    for (let press = 0; press < 3; press += 1) {
      await page.keyboard.press("Tab");
      tips.push(await focused(page));
    }
    expect(tips).toEqual(inside(["Fermer", "list", "Fermer"]));
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toEqual([true, "list"]);
  });
});
