import { expect, test } from "vitest";
import type { DayStats } from "../types";
import { localDayKey, weekBars } from "./WeekChart";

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

test("a bar's height is the cost rounded to four decimals; its amount is the cost itself", () => {
  const [bar] = weekBars([day("2026-03-18", 22.57502)], new Date());
  expect(bar.cost).toBe(22.575);
  expect(bar.amount).toBe(22.57502);
});

// The tests run in America/Los_Angeles (UTC-7 in March 2026): the local date is behind the UTC one from 17:00.
test.each([
  ["2026-03-18T12:00:00Z", 6],
  ["2026-03-18T23:30:00Z", 6],
  // 23:10 on the 18th in Los Angeles, already the 19th in UTC.
  ["2026-03-19T06:10:00Z", 6],
  // 00:30 on the 17th in Los Angeles.
  ["2026-03-17T07:30:00Z", 5],
  // 23:59 on the 16th, the 17th in UTC.
  ["2026-03-17T06:59:00Z", 4],
  // A local date outside the list highlights nothing.
  ["2026-03-19T07:10:00Z", -1],
])("at %s the highlighted bar is #%d", (now, index) => {
  expect(weekBars(WEEK, new Date(now)).findIndex((bar) => bar.isToday)).toBe(index);
});

test.each([
  ["2026-01-05T08:00:00Z", "2026-01-05"],
  ["2026-01-05T07:59:59Z", "2026-01-04"],
  ["2026-12-31T23:00:00Z", "2026-12-31"],
  ["2027-01-01T08:00:00Z", "2027-01-01"],
  // The night the clocks go forward (8 March 2026, 02:00 becomes 03:00).
  ["2026-03-08T09:30:00Z", "2026-03-08"],
  ["2026-03-08T07:59:00Z", "2026-03-07"],
])("the local day of %s is %s", (instant, key) => {
  expect(localDayKey(new Date(instant))).toBe(key);
});
