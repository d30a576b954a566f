// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { LimitStatus, RealLimits } from "../types";
import { LimitsPanel } from "./LimitsPanel";

afterEach(cleanup);

const STATUS: LimitStatus = { used_tokens: 1, cost_eur: 1, limit_tokens: 2, percentage: 50, resets_in_minutes: 0 };
const WINDOW = { percent: 40, resets_in_minutes: 0 };

function unavailable(error: string): RealLimits {
  return { available: false, error, session: WINDOW, week_all: WINDOW, week_code: WINDOW };
}

const PROMPT = "Estimations (budgets configurés). Ajoute ton sessionKey pour les vraies limites.";

test.each([
  ["no answer", null, PROMPT],
  ["no key stored", unavailable("Aucun sessionKey configuré"), PROMPT],
  [
    "a refused key",
    unavailable("HTTP 401 — sessionKey invalide/expiré ?"),
    "Estimations (budgets configurés). Vraies limites indisponibles : HTTP 401 — sessionKey invalide/expiré ?",
  ],
  [
    "no organisation id",
    unavailable("UUID d'organisation introuvable (~/.claude.json)"),
    "Estimations (budgets configurés). Vraies limites indisponibles : UUID d'organisation introuvable (~/.claude.json)",
  ],
  ["a failure without text", unavailable(""), "Estimations (budgets configurés). Vraies limites indisponibles."],
])("with %s the estimates say %j", (_case, real, note) => {
  const { container } = render(<LimitsPanel session={STATUS} week={STATUS} real={real} />);
  const lines = Array.from(container.querySelectorAll("p")).map((line) => line.textContent);
  expect(lines.at(-1)).toBe(note);
  expect(container.textContent).toContain("Semaine (7 j)");
});

test("an available answer shows the real figures and no note about the key", () => {
  const real = { ...unavailable(""), available: true };
  const { container } = render(<LimitsPanel session={STATUS} week={STATUS} real={real} />);
  expect(container.textContent).toContain("● Données réelles via claude.ai");
  expect(container.textContent).not.toContain("sessionKey");
  expect(container.textContent).not.toContain("Estimations");
});
