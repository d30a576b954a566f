// Realistic answers of the program's commands for the browser tests, in the shapes the native side writes.
import type {
  BurnStats,
  DayStats,
  DetectedPlan,
  LimitsAnswer,
  ModelBreakdownRow,
  MonthStats,
  ProjectBreakdownRow,
  RealLimits,
  Settings,
} from "../src/types";
import type { MockScenario } from "./bridgeMock";

/** Wednesday 18 March 2026, 13:05 in Paris (UTC+1). */
export const NOON_IN_PARIS = new Date("2026-03-18T12:05:00Z");

export function day(date: string, cost: number, tokens = 0): DayStats {
  return {
    date,
    input_tokens: Math.round(tokens * 0.06),
    output_tokens: Math.round(tokens * 0.03),
    cache_creation_tokens: Math.round(tokens * 0.11),
    cache_read_tokens: Math.round(tokens * 0.8),
    cost_eur: cost,
    sessions: cost > 0 ? 3 : 0,
  };
}

export const WEEK: DayStats[] = [
  day("2026-03-12", 3.4213, 2_100_000),
  day("2026-03-13", 1.8702, 1_300_000),
  day("2026-03-14", 0.35, 210_000),
  day("2026-03-15", 0, 0),
  day("2026-03-16", 5.1187, 3_400_000),
  day("2026-03-17", 7.9411, 5_200_000),
  day("2026-03-18", 4.6125, 3_050_000),
];

export const TODAY: DayStats = {
  date: "2026-03-18",
  input_tokens: 182_450,
  output_tokens: 96_320,
  cache_creation_tokens: 412_880,
  cache_read_tokens: 2_358_300,
  cost_eur: 4.6125,
  sessions: 4,
};

export const MONTH: MonthStats = {
  total_cost_eur: 129.43,
  subscription_cost_eur: 93,
  roi_ratio: 129.43 / 93,
  days: [],
};

export const MODELS_MONTH: ModelBreakdownRow[] = [
  { model: "claude-opus-4-5-20251101", cost_eur: 81.27, total_tokens: 48_312_004, percentage: 62.79 },
  { model: "claude-sonnet-4-5-20250929", cost_eur: 39.88, total_tokens: 71_904_220, percentage: 30.81 },
  { model: "claude-haiku-4-5-20251001", cost_eur: 8.28, total_tokens: 27_551_930, percentage: 6.4 },
];

export const MODELS_TODAY: ModelBreakdownRow[] = [
  { model: "claude-opus-4-5-20251101", cost_eur: 3.12, total_tokens: 2_020_000, percentage: 67.6 },
  { model: "claude-sonnet-4-5-20250929", cost_eur: 1.49, total_tokens: 1_029_950, percentage: 32.4 },
];

export const PROJECTS: ProjectBreakdownRow[] = [
  { project: "velmora", cost_eur: 48.12, total_tokens: 54_870_112, percentage: 37.18 },
  { project: "payments-gateway", cost_eur: 31.74, total_tokens: 36_002_410, percentage: 24.52 },
  { project: "infrastructure-terraform-modules-eu-west", cost_eur: 22.05, total_tokens: 25_118_300, percentage: 17.04 },
  { project: "blog", cost_eur: 9.6, total_tokens: 11_409_520, percentage: 7.42 },
  { project: "(inconnu)", cost_eur: 1.3, total_tokens: 912_004, percentage: 1.0 },
];

export const LIMITS: LimitsAnswer = {
  session: { used_tokens: 2_150_000, cost_eur: 6.42, limit_tokens: 5_000_000, percentage: 43, resets_in_minutes: 187 },
  week: {
    used_tokens: 36_800_000,
    cost_eur: 98.3,
    limit_tokens: 50_000_000,
    percentage: 73.6,
    resets_in_minutes: 4_560 + 250,
  },
};

export const OVERRUN_LIMITS: LimitsAnswer = {
  session: { used_tokens: 6_150_000, cost_eur: 18.9, limit_tokens: 5_000_000, percentage: 123, resets_in_minutes: 42 },
  week: { used_tokens: 50_200_000, cost_eur: 141.7, limit_tokens: 50_000_000, percentage: 100.4, resets_in_minutes: 0 },
};

export const NO_KEY: RealLimits = {
  available: false,
  error: "Aucun sessionKey configuré",
  session: { percent: 0, resets_in_minutes: 0 },
  week_all: { percent: 0, resets_in_minutes: 0 },
  week_code: { percent: 0, resets_in_minutes: 0 },
};

export const REAL_LIMITS: RealLimits = {
  available: true,
  error: "",
  session: { percent: 38, resets_in_minutes: 142 },
  week_all: { percent: 64.5, resets_in_minutes: 5_000 },
  week_code: { percent: 91.2, resets_in_minutes: 5_000 },
};

export const BURN: BurnStats = {
  daily_avg_eur: 7.19,
  projected_month_eur: 222.89,
  projected_roi: 2.4,
  sparkline: [2.1, 3.8, 2.9, 0, 0.4, 5.6, 6.3, 4.9, 3.42, 1.87, 0.35, 0, 5.12, 7.94],
};

export const SETTINGS: Settings = {
  subscription_cost_eur: 20,
  usd_to_eur_rate: 0.93,
  autostart: true,
  session_limit_tokens: 5_000_000,
  weekly_limit_tokens: 12_500_000,
  plan: "",
  notify_enabled: true,
  notify_threshold_pct: 80,
  session_key: "sk-ant-sid01-Zq7-secret-test-value",
};

export const DETECTED_PLAN: DetectedPlan = {
  plan_id: "max_5x",
  label: "Max 5×",
  subscription_cost_eur: 93,
  session_limit_tokens: 88_000_000,
  weekly_limit_tokens: 1_500_000_000,
  detected: true,
};

/** Every command answered, as on a machine with a month of use and no session key. */
export function fullScenario(): MockScenario {
  return {
    answers: {
      get_stats_today: TODAY,
      get_stats_week: WEEK,
      get_stats_month: MONTH,
      "get_model_breakdown:month": MODELS_MONTH,
      "get_model_breakdown:today": MODELS_TODAY,
      get_limits: LIMITS,
      get_burn: BURN,
      "get_project_breakdown:month": PROJECTS,
      get_real_limits: NO_KEY,
      get_settings: SETTINGS,
      get_detected_plan: DETECTED_PLAN,
      trigger_rescan: null,
      set_pinned: null,
      save_settings: null,
      get_scan_dirs: ["/home/ana/.claude/projects"],
    },
  };
}
