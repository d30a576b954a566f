// Conversions between the settings' stored values and the texts of the settings form, and the checks a typed
// value passes before anything is saved.
import type { Settings } from "./types";

const MILLION_EXPONENT = 6;

/** The settings typed as numbers in the form. */
export type NumberKey =
  "subscription_cost_eur" | "usd_to_eur_rate" | "session_limit_tokens" | "weekly_limit_tokens" | "notify_threshold_pct";

export const NUMBER_KEYS: readonly NumberKey[] = [
  "subscription_cost_eur",
  "usd_to_eur_rate",
  "session_limit_tokens",
  "weekly_limit_tokens",
  "notify_threshold_pct",
];

/** The short texts shown beside a refused field. */
export const FIELD_ERRORS = {
  notANumber: "Nombre invalide",
  tooLarge: "Nombre trop grand",
  negative: "Doit être positif ou nul",
  threshold: "Entre 1 et 100",
} as const;

export type FieldReading = { ok: true; value: number } | { ok: false; error: string };

const accepted = (value: number): FieldReading => ({ ok: true, value: value + 0 }); // + 0 turns -0 into 0
const refused = (error: string): FieldReading => ({ ok: false, error });

// An optional sign; digits, plain or in groups of three after a blank as French writes them ("1 000"); one decimal
// separator, a comma or a point; an optional decimal exponent.
const DECIMAL_TEXT = /^([+-]?)(\d+|\d{1,3}(?:[ \u00a0\u202f]\d{3})+)?(?:[.,](\d*))?(?:[eE]([+-]?\d+))?$/;

// Beyond this the exponent gives 0 or an infinity anyway; the bound keeps the text a valid number.
const EXPONENT_BOUND = 10_000;

/**
 * The number a field's text stands for, times 10^shift; 0 for an emptied field, null for a text that is no number.
 * The shift is applied to the decimal exponent in the text, so 0.0000005 million is exactly 0.5 before any rounding,
 * where multiplying the parsed float would land just below it.
 */
export function readDecimal(text: string, shift = 0): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  const match = DECIMAL_TEXT.exec(trimmed);
  if (!match) return null;
  const [, sign, whole = "", fraction = "", exponent = "0"] = match;
  if (whole === "" && fraction === "") return null;
  const scale = Math.max(-EXPONENT_BOUND, Math.min(EXPONENT_BOUND, Number(exponent) + shift));
  return Number(`${sign}${whole.replace(/\D/g, "")}.${fraction}e${scale}`);
}

/** A euro amount or the exchange rate: a finite number, 0 or more. */
export function readAmount(text: string): FieldReading {
  const value = readDecimal(text);
  if (value === null) return refused(FIELD_ERRORS.notANumber);
  if (value < 0) return refused(FIELD_ERRORS.negative);
  if (!Number.isFinite(value)) return refused(FIELD_ERRORS.tooLarge);
  return accepted(value);
}

/** The alert threshold, a percentage from 1 to 100. */
export function readThreshold(text: string): FieldReading {
  const value = readDecimal(text);
  if (value === null) return refused(FIELD_ERRORS.notANumber);
  if (!(value >= 1 && value <= 100)) return refused(FIELD_ERRORS.threshold);
  return accepted(value);
}

/**
 * A limit typed in millions, as a token count rounded to the nearest integer, halves upwards. The count must stay
 * an exact integer on both sides (the program stores it as a 64-bit integer), so it is kept below 2^53.
 */
export function readMillions(text: string): FieldReading {
  const tokens = readDecimal(text, MILLION_EXPONENT);
  if (tokens === null) return refused(FIELD_ERRORS.notANumber);
  if (tokens < 0) return refused(FIELD_ERRORS.negative);
  const rounded = Math.round(tokens);
  if (!Number.isSafeInteger(rounded)) return refused(FIELD_ERRORS.tooLarge);
  return accepted(rounded);
}

/** A token count shown in millions: 5000000 → 5, 12500000 → 12.5. */
export function tokensToMillions(tokens: number): number {
  return tokens / 10 ** MILLION_EXPONENT;
}

const READERS: Record<NumberKey, (text: string) => FieldReading> = {
  subscription_cost_eur: readAmount,
  usd_to_eur_rate: readAmount,
  session_limit_tokens: readMillions,
  weekly_limit_tokens: readMillions,
  notify_threshold_pct: readThreshold,
};

export type FieldTexts = Record<NumberKey, string>;
export type FieldErrors = Partial<Record<NumberKey, string>>;

/** The texts the form shows for stored settings; the limits in millions. */
export function fieldTexts(settings: Pick<Settings, NumberKey>): FieldTexts {
  return {
    subscription_cost_eur: String(settings.subscription_cost_eur),
    usd_to_eur_rate: String(settings.usd_to_eur_rate),
    session_limit_tokens: String(tokensToMillions(settings.session_limit_tokens)),
    weekly_limit_tokens: String(tokensToMillions(settings.weekly_limit_tokens)),
    notify_threshold_pct: String(settings.notify_threshold_pct),
  };
}

/** The settings to save: the working copy with the typed numbers, or the message of every refused field. */
export function settingsFromForm(
  draft: Settings,
  texts: FieldTexts,
): { ok: true; settings: Settings } | { ok: false; errors: FieldErrors } {
  const settings = { ...draft };
  const errors: FieldErrors = {};
  for (const key of NUMBER_KEYS) {
    const reading = READERS[key](texts[key]);
    if (reading.ok) settings[key] = reading.value;
    else errors[key] = reading.error;
  }
  return Object.keys(errors).length === 0 ? { ok: true, settings } : { ok: false, errors };
}

/** The text after an arrow key: the number plus or minus one step, kept within the bounds; null for no number. */
export function steppedText(text: string, step: number, min: number, max: number | undefined): string | null {
  const value = readDecimal(text);
  if (value === null || !Number.isFinite(value)) return null;
  const next = Math.min(max ?? Infinity, Math.max(min, value + step));
  // 12 significant digits drop the float noise of sums such as 0.93 + 0.01.
  return String(Number(next.toPrecision(12)));
}
