import { describe, expect, test } from "vitest";
import { formatEur, formatResetMinutes, formatTokens, shortModelName } from "./format";

describe("formatTokens", () => {
  test.each([
    [1_234_567, "1.2M"],
    [1_000_000, "1.0M"],
    [999_999, "1000.0k"],
    [1_500, "1.5k"],
    [1_000, "1.0k"],
    [999, "999"],
    [0, "0"],
  ])("%d → %s", (tokens, text) => {
    expect(formatTokens(tokens)).toBe(text);
  });
});

describe("formatEur", () => {
  test.each([
    [0.5, "0,500 €"],
    [12.3, "12,30 €"],
    [1234.5, "1234,50 €"],
    [0.9999, "1,000 €"],
    [1, "1,00 €"],
    [0, "0,000 €"],
    [-0, "0,000 €"],
    [-2.5, "-2,500 €"],
    [1_000_000.456, "1000000,46 €"],
  ])("%d → %s", (amount, text) => {
    expect(formatEur(amount)).toBe(text);
  });
});

describe("shortModelName", () => {
  test.each([
    ["claude-opus-4-5-20251101", "opus-4-5-20251101"],
    ["claude-claude-x", "claude-x"],
    ["my-claude-model", "my-claude-model"],
    ["<synthetic>", "<synthetic>"],
  ])("%s → %s", (model, short) => {
    expect(shortModelName(model)).toBe(short);
  });
});

describe("formatResetMinutes", () => {
  test.each([
    [1_440, "1j 0h"],
    [1_500, "1j 1h"],
    [1_620, "1j 3h"],
    [125, "2h05"],
    [60, "1h00"],
    [59, "59min"],
    [1, "1min"],
    [0, "—"],
    [-30, "—"],
  ])("%d → %s", (minutes, text) => {
    expect(formatResetMinutes(minutes)).toBe(text);
  });
});
