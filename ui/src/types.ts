// The JSON answers of the program's commands, with the keys the native side writes.

/** Totals of one day (local calendar day, `date` as YYYY-MM-DD); amounts in euros. */
export interface DayStats {
  date: string;
  input_tokens: number;
  output_tokens: number;
  cache_creation_tokens: number;
  cache_read_tokens: number;
  cost_eur: number;
  sessions: number;
}

export interface MonthStats {
  total_cost_eur: number;
  subscription_cost_eur: number;
  roi_ratio: number;
  days: DayStats[];
}

export interface ModelBreakdownRow {
  model: string;
  cost_eur: number;
  total_tokens: number;
  /** Share of the period's cost, 0 to 100 (not clamped). */
  percentage: number;
}

export interface ProjectBreakdownRow {
  project: string;
  cost_eur: number;
  total_tokens: number;
  percentage: number;
}

/** One estimated limit window (5 hours or 7 days) against the configured token budget. */
export interface LimitStatus {
  used_tokens: number;
  cost_eur: number;
  limit_tokens: number;
  percentage: number;
  resets_in_minutes: number;
}

export interface LimitsAnswer {
  session: LimitStatus;
  week: LimitStatus;
}

/** One window as the web service reports it. */
export interface LimitWindow {
  percent: number;
  resets_in_minutes: number;
}

export interface RealLimits {
  available: boolean;
  error: string;
  session: LimitWindow;
  week_all: LimitWindow;
  week_code: LimitWindow;
}

export interface BurnStats {
  daily_avg_eur: number;
  projected_month_eur: number;
  projected_roi: number;
  /** The last 14 days' costs in euros, oldest first. */
  sparkline: number[];
}

export interface Settings {
  subscription_cost_eur: number;
  usd_to_eur_rate: number;
  autostart: boolean;
  session_limit_tokens: number;
  weekly_limit_tokens: number;
  plan: string;
  notify_enabled: boolean;
  notify_threshold_pct: number;
  session_key: string;
}

export interface DetectedPlan {
  plan_id: string;
  label: string;
  subscription_cost_eur: number;
  session_limit_tokens: number;
  weekly_limit_tokens: number;
  detected: boolean;
}
