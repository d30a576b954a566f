import { expect, test } from "vitest";
import type { DayStats } from "../types";
import { weekBars } from "./WeekChart";

function day(date: string, cost_eur: number): DayStats {
  return {
    date,
    input_tokens: 0,
    output_tokens: 0,
    cache_creation_tokens: 0,
    cache_read_tokens: 0,
    cost_eur,
    sessions: 0,
  };
}

const WEEK = ["2026-03-12", "2026-03-13", "2026-03-14", "2026-03-15", "2026-03-16", "2026-03-17", "2026-03-18"].map(
  (date) => day(date, 1.234567),
);

test("each bar is labelled with its date's weekday initial, Sunday being D", () => {
  expect(weekBars(WEEK, new Date("2026-03-18T12:00:00Z")).map((bar) => bar.label)).toEqual([
    "J",
    "V",
    "S",
    "D",
    "L",
    "M",
    "M",
  ]);
});

test("a bar's value is the cost rounded to four decimals", () => {
  expect(weekBars([day("2026-03-18", 1.234567)], new Date())[0].cost).toBe(1.2346);
});

test.each([
  ["2026-03-18T12:00:00Z", 6],
  // Just before UTC midnight: the UTC date is still the 18th, whatever the local date.
  ["2026-03-18T23:30:00Z", 6],
  ["2026-03-17T00:10:00Z", 5],
  // A UTC date outside the list highlights nothing.
  ["2026-03-19T00:10:00Z", -1],
])("at %s the highlighted bar is #%d", (now, index) => {
  expect(weekBars(WEEK, new Date(now)).findIndex((bar) => bar.isToday)).toBe(index);
});
