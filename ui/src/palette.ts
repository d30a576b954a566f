// Colours that are passed to the charts and inline styles; the stylesheet's theme holds the same values.

export const THEME = {
  bg: "#0f0f0f",
  surface: "#1a1a1a",
  primary: "#f5f5f5",
  muted: "#71717a",
  accent: "#7c3aed",
  success: "#22c55e",
} as const;

/** Used in turn, by position in the month's model list. */
export const MODEL_COLORS = ["#7c3aed", "#a855f7", "#c084fc", "#6366f1", "#818cf8", "#3f3f46"] as const;

/** Used in turn, by position in the month's project list. */
export const PROJECT_COLORS = ["#7c3aed", "#a855f7", "#c084fc", "#6366f1", "#818cf8"] as const;

const RED = "#ef4444";
const YELLOW = "#eab308";
const GREEN = "#22c55e";

/** Gauge colour of a limit percentage (0 to 100 scale, not capped). */
export function limitColor(percent: number): string {
  if (percent >= 90) return RED;
  if (percent >= 70) return YELLOW;
  return GREEN;
}

export interface RoiVerdict {
  label: string;
  icon: string;
  color: string;
}

/** How well the month's usage pays back the subscription: ratio = month's cost / subscription price. */
export function roiVerdict(ratio: number): RoiVerdict {
  if (ratio < 0.5) return { label: "Sous-utilisé", icon: "🔴", color: RED };
  if (ratio < 1) return { label: "Rentable", icon: "🟡", color: YELLOW };
  if (ratio < 2) return { label: "Très rentable", icon: "🟢", color: GREEN };
  return { label: `Rentabilité x${ratio.toFixed(1)}`, icon: "✅", color: GREEN };
}
