import { useCallback, useEffect, useState } from "react";
import { invoke, listen, type Unlisten } from "../ipc";
import type {
  BurnStats,
  DayStats,
  LimitsAnswer,
  ModelBreakdownRow,
  MonthStats,
  ProjectBreakdownRow,
  RealLimits,
} from "../types";

export interface UsageFigures {
  today: DayStats | null;
  week: DayStats[];
  month: MonthStats | null;
  models: ModelBreakdownRow[];
  limits: LimitsAnswer | null;
  burn: BurnStats | null;
  projects: ProjectBreakdownRow[];
}

export interface UsageStats extends UsageFigures {
  realLimits: RealLimits | null;
  /** The log folders the program reads (`get_scan_dirs`); empty when it found none, null until known. */
  scanDirs: string[] | null;
  /** True until the first refresh has ended, whatever its outcome. */
  loading: boolean;
  /** When a refresh last succeeded (local time), or null. */
  lastSync: Date | null;
  refresh: () => Promise<void>;
  rescan: () => Promise<void>;
}

const NO_FIGURES: UsageFigures = {
  today: null,
  week: [],
  month: null,
  models: [],
  limits: null,
  burn: null,
  projects: [],
};

/** Every figure of the dashboard, reloaded on each "usage-updated" event. `period` is the models' period. */
export function useUsageStats(period: string): UsageStats {
  const [figures, setFigures] = useState<UsageFigures>(NO_FIGURES);
  const [realLimits, setRealLimits] = useState<RealLimits | null>(null);
  const [scanDirs, setScanDirs] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [lastSync, setLastSync] = useState<Date | null>(null);

  const refresh = useCallback(async () => {
    const answers = await Promise.allSettled([
      invoke<DayStats>("get_stats_today"),
      invoke<DayStats[]>("get_stats_week"),
      invoke<MonthStats>("get_stats_month"),
      invoke<ModelBreakdownRow[]>("get_model_breakdown", { period }),
      invoke<LimitsAnswer>("get_limits"),
      invoke<BurnStats>("get_burn"),
      invoke<ProjectBreakdownRow[]>("get_project_breakdown", { period: "month" }),
    ]);
    const failure = answers.find((answer) => answer.status === "rejected");
    if (failure) {
      // All or nothing: one failed call keeps every previous figure and the sync time.
      console.error("stats refresh failed:", failure.reason);
    } else {
      const [today, week, month, models, limits, burn, projects] = answers.map(
        (answer) => (answer as PromiseFulfilledResult<unknown>).value,
      );
      setFigures({
        today: today as DayStats,
        week: week as DayStats[],
        month: month as MonthStats,
        models: models as ModelBreakdownRow[],
        limits: limits as LimitsAnswer,
        burn: burn as BurnStats,
        projects: projects as ProjectBreakdownRow[],
      });
      setLastSync(new Date());
    }
    setLoading(false);
    // The real limits may wait on the network, so they never hold back the other figures.
    invoke<RealLimits>("get_real_limits").then(setRealLimits, () => setRealLimits(null));
    // Asked again at every refresh: a rescan finds a folder that Claude Code has created since.
    invoke<string[]>("get_scan_dirs").then(setScanDirs, () => setScanDirs(null));
  }, [period]);

  const rescan = useCallback(async () => {
    try {
      await invoke<null>("trigger_rescan");
    } catch {
      return;
    }
    await refresh();
  }, [refresh]);

  useEffect(() => {
    let unmounted = false;
    let unlisten: Unlisten | null = null;
    void refresh();
    listen("usage-updated", () => void refresh()).then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [refresh]);

  return { ...figures, realLimits, scanDirs, loading, lastSync, refresh, rescan };
}
