// Conversions between the settings' stored values and what the settings form shows and reads.

const MILLION = 1_000_000;

/** A number field's text as a number; an emptied field counts as 0. */
export function parseNumberField(text: string): number {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  const value = Number(trimmed);
  return Number.isNaN(value) ? 0 : value;
}

/** A token count shown in millions: 5000000 → 5, 12500000 → 12.5. */
export function tokensToMillions(tokens: number): number {
  return tokens / MILLION;
}

/** Millions typed in the form as a token count, rounded to the nearest integer, halves upwards. */
export function millionsToTokens(text: string): number {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  // Shifting the decimal exponent in the text keeps 0.0000005 at exactly 0.5 before rounding,
  // where multiplying the parsed float by a million would land just below it.
  const shifted = /e/i.test(trimmed) ? Number(trimmed) * MILLION : Number(`${trimmed}e6`);
  if (Number.isNaN(shifted)) return 0;
  // Math.round gives -0 for -0.5; the stored count is an integer, so plain 0.
  return Math.round(shifted) + 0;
}
