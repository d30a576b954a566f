import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { installBridgeMock, type MockScenario, type RecordedCall } from "./bridgeMock";
import { NOON_IN_PARIS } from "./fixtures";
import type { StaticServer } from "./staticServer";

export const DIST = resolve(import.meta.dirname, "../../dist");
export const SCREENSHOTS = resolve(import.meta.dirname, "../../build/ui-screenshots");

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface OpenPage {
  page: Page;
  /** Console lines of the page, "type: text". */
  consoleLines: string[];
  /** Every URL the page asked for. */
  requests: string[];
  calls(): Promise<RecordedCall[]>;
  callsOf(command: string): Promise<RecordedCall[]>;
  screenshot(name: string): Promise<void>;
  close(): Promise<void>;
}

interface OpenOptions {
  now?: Date;
  timezoneId?: string;
}

/** Opens the built dashboard in a fresh Chromium profile, 380 × 500 like the program's window. */
export async function openDashboard(
  server: StaticServer,
  scenario: MockScenario,
  { now = NOON_IN_PARIS, timezoneId = "Europe/Paris" }: OpenOptions = {},
): Promise<OpenPage> {
  const profile = await mkdtemp(join(tmpdir(), "velmora-ui-"));
  let context: BrowserContext | null = null;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 380, height: 500 },
      deviceScaleFactor: 2,
      locale: "fr-FR",
      timezoneId,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const consoleLines: string[] = [];
    const requests: string[] = [];
    page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => consoleLines.push(`pageerror: ${error.message}`));
    page.on("request", (request) => requests.push(request.url()));
    await page.clock.setFixedTime(now);
    // The test runner's compiler may wrap functions with a __name helper; the page has none.
    await page.addInitScript({
      content: `var __name = (f) => f; (${installBridgeMock.toString()})(${JSON.stringify(scenario)});`,
    });
    await page.goto(`${server.url}/index.html`);
    const opened = context;
    const calls = () => page.evaluate(() => structuredClone(window.__velmoraMock.calls));
    return {
      page,
      consoleLines,
      requests,
      calls,
      callsOf: async (command) => (await calls()).filter((call) => call.command === command),
      screenshot: async (name) => {
        await mkdir(SCREENSHOTS, { recursive: true });
        await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
      },
      close: async () => {
        await opened.close();
        await rm(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await context?.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
}
