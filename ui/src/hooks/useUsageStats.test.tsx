// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { FakeBridge } from "../testing/fakeBridge";
import { useUsageStats } from "./useUsageStats";

const STAT_COMMANDS = [
  "get_stats_today",
  "get_stats_week",
  "get_stats_month",
  "get_model_breakdown",
  "get_limits",
  "get_burn",
  "get_project_breakdown",
];

/** Answers, per generation, that tell one refresh's figures from the next. */
function answersFor(generation: number): Record<string, unknown> {
  return {
    get_stats_today: { date: "2026-03-18", cost_eur: generation },
    get_stats_week: [{ date: "2026-03-18", cost_eur: generation }],
    get_stats_month: { total_cost_eur: generation, subscription_cost_eur: 20, roi_ratio: 0.5, days: [] },
    get_model_breakdown: [{ model: `model-${generation}`, cost_eur: generation, total_tokens: 1, percentage: 100 }],
    get_limits: { session: { percentage: generation }, week: { percentage: generation } },
    get_burn: { daily_avg_eur: generation, projected_month_eur: 0, projected_roi: 0, sparkline: [] },
    get_project_breakdown: [{ project: `project-${generation}`, cost_eur: 1, total_tokens: 1, percentage: 100 }],
  };
}

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  window.__VELMORA_IPC__ = bridge;
});

afterEach(() => {
  delete window.__VELMORA_IPC__;
});

async function answerStats(generation: number, failing: string[] = []) {
  const answers = answersFor(generation);
  await act(async () => {
    for (const command of STAT_COMMANDS) {
      bridge.answer(command, () => (failing.includes(command) ? new Error(`${command} broke`) : answers[command]));
    }
  });
}

async function answerRealLimits(value: unknown) {
  await act(async () => {
    bridge.answer("get_real_limits", () => value);
  });
}

test("the first refresh sends the seven calls at once, with the periods asked", () => {
  renderHook(() => useUsageStats("month"));
  expect(bridge.pending.map((call) => call.command)).toEqual(STAT_COMMANDS);
  expect(bridge.callsOf("get_model_breakdown")[0].args).toEqual({ period: "month" });
  expect(bridge.callsOf("get_project_breakdown")[0].args).toEqual({ period: "month" });
  expect(bridge.callsOf("get_real_limits")).toHaveLength(0);
});

test("a successful refresh stores every answer, the sync time, then asks for the real limits", async () => {
  const { result } = renderHook(() => useUsageStats("month"));
  expect(result.current.loading).toBe(true);
  await answerStats(1);
  expect(result.current.loading).toBe(false);
  expect(result.current.today?.cost_eur).toBe(1);
  expect(result.current.week).toHaveLength(1);
  expect(result.current.month?.total_cost_eur).toBe(1);
  expect(result.current.models[0].model).toBe("model-1");
  expect(result.current.limits?.session.percentage).toBe(1);
  expect(result.current.burn?.daily_avg_eur).toBe(1);
  expect(result.current.projects[0].project).toBe("project-1");
  expect(result.current.lastSync).toBeInstanceOf(Date);
  expect(result.current.realLimits).toBeNull();
  expect(bridge.callsOf("get_real_limits")).toHaveLength(1);
  await answerRealLimits({ available: true, error: "" });
  expect(result.current.realLimits?.available).toBe(true);
});

test("every refresh, a failed one included, asks again for the log folders", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { result } = renderHook(() => useUsageStats("month"));
  expect(bridge.callsOf("get_scan_dirs")).toHaveLength(0);
  await answerStats(1, ["get_burn"]);
  expect(result.current.scanDirs).toBeNull();
  await act(async () => {
    bridge.answer("get_scan_dirs", () => []);
  });
  expect(result.current.scanDirs).toEqual([]);

  await act(async () => {
    bridge.emit("usage-updated", 0);
  });
  await answerStats(2);
  await act(async () => {
    bridge.answer("get_scan_dirs", () => ["/home/ana/.claude/projects"]);
  });
  expect(result.current.scanDirs).toEqual(["/home/ana/.claude/projects"]);

  await act(async () => {
    bridge.emit("usage-updated", 0);
  });
  await answerStats(3);
  await act(async () => {
    bridge.answer("get_scan_dirs", () => new Error("poisoned lock: another task failed inside"));
  });
  // Unknown again: no claim that there is no folder.
  expect(result.current.scanDirs).toBeNull();
  expect(bridge.callsOf("get_scan_dirs")).toHaveLength(3);
});

test("one failing call keeps all previous figures and the sync time, and logs the failure", async () => {
  const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { result } = renderHook(() => useUsageStats("month"));
  await answerStats(1);
  const firstSync = result.current.lastSync;

  await act(async () => {
    bridge.emit("usage-updated", 4);
  });
  await answerStats(2, ["get_limits"]);

  expect(log).toHaveBeenCalledWith("stats refresh failed:", "get_limits broke");
  expect(result.current.today?.cost_eur).toBe(1);
  expect(result.current.week[0].cost_eur).toBe(1);
  expect(result.current.month?.total_cost_eur).toBe(1);
  expect(result.current.models[0].model).toBe("model-1");
  expect(result.current.limits?.session.percentage).toBe(1);
  expect(result.current.burn?.daily_avg_eur).toBe(1);
  expect(result.current.projects[0].project).toBe("project-1");
  expect(result.current.lastSync).toBe(firstSync);
});

test("a failed first refresh still ends loading and still fetches the real limits", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { result } = renderHook(() => useUsageStats("month"));
  await answerStats(1, ["get_stats_today"]);
  expect(result.current.loading).toBe(false);
  expect(result.current.today).toBeNull();
  expect(result.current.lastSync).toBeNull();
  expect(bridge.callsOf("get_real_limits")).toHaveLength(1);
});

test("the figures wait for all seven answers, not the first ones", async () => {
  const { result } = renderHook(() => useUsageStats("month"));
  const answers = answersFor(1);
  await act(async () => {
    for (const command of STAT_COMMANDS.slice(0, 6)) bridge.answer(command, () => answers[command]);
  });
  expect(result.current.loading).toBe(true);
  expect(result.current.today).toBeNull();
  await act(async () => {
    bridge.answer("get_project_breakdown", () => answers.get_project_breakdown);
  });
  expect(result.current.today?.cost_eur).toBe(1);
});

test("a failed real-limits call clears the previous answer", async () => {
  const { result } = renderHook(() => useUsageStats("month"));
  await answerStats(1);
  await answerRealLimits({ available: true, error: "" });
  await act(async () => {
    bridge.emit("usage-updated", 0);
  });
  await answerStats(2);
  await answerRealLimits(new Error("poisoned lock: another task failed inside"));
  expect(result.current.realLimits).toBeNull();
  expect(result.current.today?.cost_eur).toBe(2);
});

test("each usage-updated event runs exactly one refresh, whatever its payload", async () => {
  renderHook(() => useUsageStats("month"));
  await answerStats(1);
  for (const payload of [0, 12, null]) {
    await act(async () => {
      bridge.emit("usage-updated", payload);
    });
  }
  expect(bridge.callsOf("get_stats_today")).toHaveLength(4);
  expect(bridge.callsOf("get_burn")).toHaveLength(4);
});

test("unmounting ends the subscription", async () => {
  const { unmount } = renderHook(() => useUsageStats("month"));
  await act(async () => undefined);
  expect(bridge.handlers.get("usage-updated")?.size).toBe(1);
  unmount();
  expect(bridge.unlistenCalls).toBe(1);
  bridge.emit("usage-updated", 1);
  expect(bridge.callsOf("get_stats_today")).toHaveLength(1);
});

test("a subscription established after unmounting is ended at once", async () => {
  bridge.subscribeAtOnce = false;
  const { unmount } = renderHook(() => useUsageStats("month"));
  unmount();
  expect(bridge.unlistenCalls).toBe(0);
  await act(async () => {
    bridge.establishSubscriptions();
  });
  expect(bridge.unlistenCalls).toBe(1);
  expect(bridge.handlers.get("usage-updated")?.size).toBe(0);
});

test("rescan waits for trigger_rescan, then refreshes; a failed rescan refreshes nothing", async () => {
  const { result } = renderHook(() => useUsageStats("month"));
  await answerStats(1);

  let rescanned: Promise<void> = Promise.resolve();
  act(() => {
    rescanned = result.current.rescan();
  });
  expect(bridge.callsOf("get_stats_today")).toHaveLength(1);
  await act(async () => {
    bridge.answer("trigger_rescan", () => null);
  });
  expect(bridge.callsOf("get_stats_today")).toHaveLength(2);
  await answerStats(2);
  await act(() => rescanned);
  expect(result.current.today?.cost_eur).toBe(2);

  await act(async () => {
    const failed = result.current.rescan();
    bridge.answer("trigger_rescan", () => new Error("database is locked"));
    await failed;
  });
  expect(bridge.callsOf("get_stats_today")).toHaveLength(2);
});
