import { useState } from "react";
import { formatEur, formatTokens, shortModelName } from "../format";
import { MODEL_COLORS } from "../palette";
import type { ModelBreakdownRow } from "../types";
import { ShareBar } from "./ShareBar";
import { NO_DATA_TEXT } from "./TopProjects";

/** The month's cost by model, behind a toggle that starts closed. */
export function ModelBreakdown({ models }: { models: ModelBreakdownRow[] }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
        className="flex w-full items-center gap-1.5 text-left text-xs font-semibold tracking-wide text-muted uppercase transition-colors hover:text-primary"
      >
        {/* The transform property itself: the program's web engine (Qt WebEngine 6.4, Chromium 102) ignores the
            separate `rotate` property that Tailwind's rotation utilities set. */}
        <span
          aria-hidden="true"
          className={`inline-block transition-transform ${open ? "[transform:rotate(90deg)]" : ""}`}
        >
          ▸
        </span>
        Répartition par modèle
      </button>
      {open ? (
        <div className="mt-2">
          {models.length === 0 ? (
            <p className="text-[11px] text-muted">{NO_DATA_TEXT}</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {models.map((row, index) => (
                <li key={row.model}>
                  <div className="flex justify-between text-[11px]">
                    <span className="text-primary">{shortModelName(row.model)}</span>
                    <span className="text-muted">
                      {formatEur(row.cost_eur)} · {formatTokens(row.total_tokens)}
                    </span>
                  </div>
                  <ShareBar percent={row.percentage} color={MODEL_COLORS[index % MODEL_COLORS.length]} />
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </div>
  );
}
