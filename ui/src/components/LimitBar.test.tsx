// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { LimitBar } from "./LimitBar";

afterEach(cleanup);

function drawn(percent: number, resetMinutes = 0, sub?: string) {
  const { container } = render(
    <LimitBar title="Session (5 h)" percent={percent} resetMinutes={resetMinutes} sub={sub} resetLabel="libère dans" />,
  );
  const [top, bottom] = [container.firstElementChild!.children[0], container.firstElementChild!.children[2]];
  const fill = container.querySelector<HTMLElement>(".overflow-hidden > div")!;
  return { figure: top.children[1].textContent, fill, bottom: bottom.textContent };
}

test.each([
  [43, "43 %", "43%", "rgb(34, 197, 94)"],
  [70, "70 %", "70%", "rgb(234, 179, 8)"],
  [90, "90 %", "90%", "rgb(239, 68, 68)"],
  [100, "100 %", "100%", "rgb(239, 68, 68)"],
  [100.4, "⚠ dépassé ·100 %", "100%", "rgb(239, 68, 68)"],
  [123, "⚠ dépassé ·123 %", "100%", "rgb(239, 68, 68)"],
  [0, "0 %", "2%", "rgb(34, 197, 94)"],
  [1.2, "1 %", "2%", "rgb(34, 197, 94)"],
  [-5, "-5 %", "2%", "rgb(34, 197, 94)"],
])("%d %% reads %j with a bar %s wide in %s", (percent, figure, width, color) => {
  const bar = drawn(percent);
  expect(bar.figure).toBe(figure);
  expect(bar.fill.style.width).toBe(width);
  expect(bar.fill.style.backgroundColor).toBe(color);
});

test("the reset text shows only when minutes remain; the sub text line keeps its height", () => {
  expect(drawn(10, 125, "2.1M / 5.0M · 6,42 €").bottom).toBe("2.1M / 5.0M · 6,42 €libère dans 2h05");
  expect(drawn(10, 0, "2.1M / 5.0M · 6,42 €").bottom).toBe("2.1M / 5.0M · 6,42 €");
  expect(drawn(10, 0).bottom).toBe("\u00a0");
});
