// Number and time formats shared by every section.

/** 1234567 → "1.2M", 1500 → "1.5k", 999 → "999" (point as the decimal separator). */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

/** Euros with a decimal comma: three decimals below 1 €, two from 1 € on; 0.5 → "0,500 €", 12.3 → "12,30 €". */
export function formatEur(amount: number): string {
  const digits = amount < 1 ? 3 : 2;
  return `${amount.toFixed(digits).replace(".", ",")} €`;
}

/** The model id without its leading "claude-". */
export function shortModelName(model: string): string {
  return model.startsWith("claude-") ? model.slice("claude-".length) : model;
}

/** 1500 → "1j 1h", 125 → "2h05", 45 → "45min", 0 or less → "—". */
export function formatResetMinutes(minutes: number): string {
  if (minutes <= 0) return "—";
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const rest = minutes % 60;
  if (days > 0) return `${days}j ${hours}h`;
  if (hours > 0) return `${hours}h${String(rest).padStart(2, "0")}`;
  return `${rest}min`;
}
