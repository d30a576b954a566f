import { expect, test } from "vitest";
import {
  FIELD_ERRORS,
  fieldTexts,
  readAmount,
  readDecimal,
  readMillions,
  readThreshold,
  settingsFromForm,
  steppedText,
  tokensToMillions,
} from "./settingsFields";
import type { Settings } from "./types";

const { notANumber, tooLarge, negative, threshold } = FIELD_ERRORS;

test.each([
  [5_000_000, 5],
  [12_500_000, 12.5],
  [50_000_000, 50],
  [0, 0],
])("%d tokens are shown as %d million", (tokens, shown) => {
  expect(tokensToMillions(tokens)).toBe(shown);
});

test.each([
  ["0,95", 0.95],
  ["0.95", 0.95],
  [" 0,95 ", 0.95],
  [",5", 0.5],
  ["5,", 5],
  ["20", 20],
  ["+3", 3],
  ["-1,5", -1.5],
  ["1 000", 1000],
  ["1\u00a0000,25", 1000.25],
  ["12\u202f345\u202f678", 12_345_678],
  ["1e3", 1000],
  ["2,5E-1", 0.25],
  ["1e999", Infinity],
  ["", 0],
  ["   ", 0],
])("%j reads as %d", (typed, value) => {
  expect(readDecimal(typed)).toBe(value);
});

test.each([
  "abc",
  "0,9,5",
  "1,000.5",
  "1.000,5",
  "10 00",
  "1  000",
  "1 00",
  ".",
  ",",
  "-",
  "e5",
  "1e",
  "0x10",
  "Infinity",
  "NaN",
  "5 €",
  "--1",
])("%j is no number", (typed) => {
  expect(readDecimal(typed)).toBeNull();
});

test.each([
  ["0,95", { ok: true, value: 0.95 }],
  ["20", { ok: true, value: 20 }],
  ["0", { ok: true, value: 0 }],
  ["-0", { ok: true, value: 0 }],
  ["", { ok: true, value: 0 }],
  ["-1", { ok: false, error: negative }],
  ["-0,01", { ok: false, error: negative }],
  ["abc", { ok: false, error: notANumber }],
  ["1e999", { ok: false, error: tooLarge }],
  ["-1e999", { ok: false, error: negative }],
])("an amount typed %j gives %j", (typed, reading) => {
  expect(readAmount(typed)).toEqual(reading);
});

test("a negative zero amount is stored as plain 0", () => {
  const reading = readAmount("-0");
  expect(reading.ok && Object.is(reading.value, 0)).toBe(true);
});

test.each([
  ["1", { ok: true, value: 1 }],
  ["80", { ok: true, value: 80 }],
  ["99,5", { ok: true, value: 99.5 }],
  ["100", { ok: true, value: 100 }],
  ["0", { ok: false, error: threshold }],
  ["0,99", { ok: false, error: threshold }],
  ["100,01", { ok: false, error: threshold }],
  ["101", { ok: false, error: threshold }],
  ["150", { ok: false, error: threshold }],
  ["-5", { ok: false, error: threshold }],
  // An emptied field counts as 0, which is no threshold.
  ["", { ok: false, error: threshold }],
  ["1e999", { ok: false, error: threshold }],
  ["quatre-vingts", { ok: false, error: notANumber }],
])("a threshold typed %j gives %j", (typed, reading) => {
  expect(readThreshold(typed)).toEqual(reading);
});

test.each([
  ["2.5", 2_500_000],
  ["2,5", 2_500_000],
  ["5", 5_000_000],
  ["0,1", 100_000],
  ["12.5", 12_500_000],
  ["1.2345678", 1_234_568],
  // Halves go upwards, with no float error pushing them below.
  ["0.0000005", 1],
  ["0,0000015", 2],
  ["0.0000004", 0],
  ["1 500", 1_500_000_000],
  ["1e3", 1_000_000_000],
  ["", 0],
  ["9007199254", 9_007_199_254_000_000],
])("%j million typed is stored as %d tokens", (typed, tokens) => {
  expect(readMillions(typed)).toEqual({ ok: true, value: tokens });
});

test.each([
  ["-2", negative],
  ["-0,0000005", negative],
  ["1e24", tooLarge],
  ["9007199255", tooLarge],
  ["1e999", tooLarge],
  ["5 M", notANumber],
])("%j million is refused: %s", (typed, error) => {
  expect(readMillions(typed)).toEqual({ ok: false, error });
});

test("a shown limit typed back unchanged stores the same count", () => {
  for (const tokens of [5_000_000, 12_500_000, 88_000_000, 1_234_567, 333_333]) {
    expect(readMillions(String(tokensToMillions(tokens)))).toEqual({ ok: true, value: tokens });
  }
});

const STORED: Settings = {
  subscription_cost_eur: 20,
  usd_to_eur_rate: 0.93,
  autostart: true,
  session_limit_tokens: 5_000_000,
  weekly_limit_tokens: 12_500_000,
  plan: "pro",
  notify_enabled: false,
  notify_threshold_pct: 80,
  session_key: "key",
};

test("the form shows the stored numbers, the limits in millions", () => {
  expect(fieldTexts(STORED)).toEqual({
    subscription_cost_eur: "20",
    usd_to_eur_rate: "0.93",
    session_limit_tokens: "5",
    weekly_limit_tokens: "12.5",
    notify_threshold_pct: "80",
  });
});

test("the stored settings read back unchanged from the texts they show", () => {
  expect(settingsFromForm(STORED, fieldTexts(STORED))).toEqual({ ok: true, settings: STORED });
});

test("typed texts replace the numbers and keep every other field", () => {
  const texts = {
    subscription_cost_eur: "",
    usd_to_eur_rate: "0,95",
    session_limit_tokens: "2,5",
    weekly_limit_tokens: "1 500",
    notify_threshold_pct: "95",
  };
  expect(settingsFromForm(STORED, texts)).toEqual({
    ok: true,
    settings: {
      ...STORED,
      subscription_cost_eur: 0,
      usd_to_eur_rate: 0.95,
      session_limit_tokens: 2_500_000,
      weekly_limit_tokens: 1_500_000_000,
      notify_threshold_pct: 95,
    },
  });
});

test("every refused field is named with its message, and no settings are given", () => {
  const texts = {
    subscription_cost_eur: "-5",
    usd_to_eur_rate: "0,95",
    session_limit_tokens: "abc",
    weekly_limit_tokens: "50",
    notify_threshold_pct: "150",
  };
  expect(settingsFromForm(STORED, texts)).toEqual({
    ok: false,
    errors: { subscription_cost_eur: negative, session_limit_tokens: notANumber, notify_threshold_pct: threshold },
  });
});

test.each([
  ["80", 5, 1, 100, "85"],
  ["98", 5, 1, 100, "100"],
  ["100", 5, 1, 100, "100"],
  ["3", -5, 1, 100, "1"],
  ["0,93", 0.01, 0, undefined, "0.94"],
  ["0,01", -0.01, 0, undefined, "0"],
  ["0", -1, 0, undefined, "0"],
  ["", 0.1, 0, undefined, "0.1"],
  ["abc", 1, 0, undefined, null],
] as const)("an arrow on %j by %d within [%d, %s] gives %j", (text, step, min, max, next) => {
  expect(steppedText(text, step, min, max)).toBe(next);
});
