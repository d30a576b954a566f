import { formatEur, formatTokens } from "../format";
import { PROJECT_COLORS } from "../palette";
import type { ProjectBreakdownRow } from "../types";
import { ShareBar } from "./ShareBar";

export const NO_DATA_TEXT = "Aucune donnée ce mois-ci.";

export function TopProjects({ projects }: { projects: ProjectBreakdownRow[] }) {
  if (projects.length === 0) return <p className="text-[11px] text-muted">{NO_DATA_TEXT}</p>;
  return (
    <ul className="flex flex-col gap-2">
      {projects.map((row, index) => (
        <li key={row.project}>
          <div className="flex justify-between text-[11px]">
            <span className="min-w-0 truncate pr-2 text-primary">{row.project}</span>
            <span className="shrink-0 text-muted">
              {formatEur(row.cost_eur)} · {formatTokens(row.total_tokens)}
            </span>
          </div>
          <ShareBar percent={row.percentage} color={PROJECT_COLORS[index % PROJECT_COLORS.length]} />
        </li>
      ))}
    </ul>
  );
}
