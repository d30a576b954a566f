import { join } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { installBridgeMock, type MockScenario, type RecordedCall } from "./bridgeMock";
import { NOON_IN_PARIS } from "./fixtures";
import { DIST, SCREENSHOTS } from "./paths";
import { serveFolder, type StaticServer } from "./staticServer";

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

export interface PageRig {
  browser: Browser;
  server: StaticServer;
}

/**
 * Serves the built page on 127.0.0.1 and starts Debian's Chromium for the tests of one file.
 * Playwright gives the browser a fresh temporary profile (--user-data-dir) and removes it on close.
 */
export function usePageRig(): () => PageRig {
  let rig: PageRig | null = null;
  beforeAll(async () => {
    const server = await serveFolder(DIST);
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
    rig = { browser, server };
  });
  afterAll(async () => {
    await rig?.browser.close();
    await rig?.server.close();
  });
  return () => {
    if (!rig) throw new Error("page rig not started");
    return rig;
  };
}

/** Opens the built dashboard in a new browser context, 380 × 500 like the program's window. */
export async function openDashboard(
  { browser, server }: PageRig,
  scenario: MockScenario,
  { now = NOON_IN_PARIS, timezoneId = "Europe/Paris" }: OpenOptions = {},
): Promise<OpenPage> {
  const context: BrowserContext = await browser.newContext({
    viewport: { width: 380, height: 500 },
    deviceScaleFactor: 2,
    locale: "fr-FR",
    timezoneId,
  });
  try {
    const page = await context.newPage();
    const consoleLines: string[] = [];
    const requests: string[] = [];
    page.on("console", (message) => {
      // The browser asks for /favicon.ico by itself; the page has none.
      if (message.location().url.endsWith("/favicon.ico")) return;
      consoleLines.push(`${message.type()}: ${message.text()}`);
    });
    page.on("pageerror", (error) => consoleLines.push(`pageerror: ${error.message}`));
    page.on("request", (request) => requests.push(request.url()));
    await page.clock.setFixedTime(now);
    // The test runner's compiler may wrap functions with a __name helper; the page has none.
    await page.addInitScript({
      content: `var __name = (f) => f; (${installBridgeMock.toString()})(${JSON.stringify(scenario)});`,
    });
    await page.goto(`${server.url}/index.html`);
    const calls = () => page.evaluate(() => structuredClone(window.__velmoraMock.calls));
    return {
      page,
      consoleLines,
      requests,
      calls,
      callsOf: async (command) => (await calls()).filter((call) => call.command === command),
      screenshot: async (name) => {
        await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
      },
      close: () => context.close(),
    };
  } catch (error) {
    await context.close();
    throw error;
  }
}
