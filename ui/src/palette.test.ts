import { expect, test } from "vitest";
import { limitColor, roiVerdict } from "./palette";

test.each([
  [0, "Sous-utilisé", "🔴", "#ef4444"],
  [0.49, "Sous-utilisé", "🔴", "#ef4444"],
  [0.5, "Rentable", "🟡", "#eab308"],
  [0.99, "Rentable", "🟡", "#eab308"],
  [1, "Très rentable", "🟢", "#22c55e"],
  [1.99, "Très rentable", "🟢", "#22c55e"],
  [2, "Rentabilité x2.0", "✅", "#22c55e"],
  [3.14, "Rentabilité x3.1", "✅", "#22c55e"],
])("roiVerdict(%d) is %s", (ratio, label, icon, color) => {
  expect(roiVerdict(ratio)).toEqual({ label, icon, color });
});

test.each([
  [-5, "#22c55e"],
  [69.9, "#22c55e"],
  [70, "#eab308"],
  [89.9, "#eab308"],
  [90, "#ef4444"],
  [123, "#ef4444"],
])("limitColor(%d) is %s", (percent, color) => {
  expect(limitColor(percent)).toBe(color);
});
