import { expect, test } from "vitest";
import { millionsToTokens, parseNumberField, tokensToMillions } from "./settingsFields";

test.each([
  [5_000_000, 5],
  [12_500_000, 12.5],
  [50_000_000, 50],
  [0, 0],
])("%d tokens are shown as %d million", (tokens, shown) => {
  expect(tokensToMillions(tokens)).toBe(shown);
});

test.each([
  ["2.5", 2_500_000],
  ["5", 5_000_000],
  ["0.1", 100_000],
  ["12.5", 12_500_000],
  ["1.2345678", 1_234_568],
  // Halves go upwards, with no float error pushing them below.
  ["0.0000005", 1],
  ["0.0000015", 2],
  ["-0.0000005", 0],
  ["-2", -2_000_000],
  ["", 0],
  ["1e3", 1_000_000_000],
])("%j million typed is stored as %d tokens", (typed, tokens) => {
  expect(Object.is(millionsToTokens(typed), tokens)).toBe(true);
});

test.each([
  ["20", 20],
  ["0.93", 0.93],
  ["150", 150],
  ["-3", -3],
  ["", 0],
])("%j typed in a plain number field is stored as %d", (typed, stored) => {
  expect(parseNumberField(typed)).toBe(stored);
});

test("a shown limit typed back unchanged stores the same count", () => {
  for (const tokens of [5_000_000, 12_500_000, 88_000_000, 1_234_567, 333_333]) {
    expect(millionsToTokens(String(tokensToMillions(tokens)))).toBe(tokens);
  }
});
