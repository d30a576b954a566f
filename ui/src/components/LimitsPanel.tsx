import { formatEur, formatTokens } from "../format";
import type { LimitStatus, RealLimits } from "../types";
import { WEB_SERVICE_HOST } from "../webService";
import { LimitBar } from "./LimitBar";

interface LimitsPanelProps {
  session: LimitStatus;
  week: LimitStatus;
  real: RealLimits | null;
}

function estimateSub(status: LimitStatus): string {
  return `${formatTokens(status.used_tokens)} / ${formatTokens(status.limit_tokens)} · ${formatEur(status.cost_eur)}`;
}

/** The web service's real figures when it answered, else the estimates against the configured budgets. */
export function LimitsPanel({ session, week, real }: LimitsPanelProps) {
  if (real?.available) {
    return (
      <div className="flex flex-col gap-3">
        <LimitBar title="Session (5 h)" percent={real.session.percent} resetMinutes={real.session.resets_in_minutes} />
        <LimitBar
          title="Semaine — tous modèles"
          percent={real.week_all.percent}
          resetMinutes={real.week_all.resets_in_minutes}
        />
        <LimitBar
          title="Semaine — Claude Code"
          percent={real.week_code.percent}
          resetMinutes={real.week_code.resets_in_minutes}
        />
        <p className="text-[10px] text-success">● Données réelles via {WEB_SERVICE_HOST}</p>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <LimitBar
        title="Session (5 h)"
        percent={session.percentage}
        resetMinutes={session.resets_in_minutes}
        resetLabel="libère dans"
        sub={estimateSub(session)}
      />
      <LimitBar
        title="Semaine (7 j)"
        percent={week.percentage}
        resetMinutes={week.resets_in_minutes}
        resetLabel="libère dans"
        sub={estimateSub(week)}
      />
      <p className="text-[10px] text-muted">
        Estimations (budgets configurés). Ajoute ton sessionKey pour les vraies limites.
      </p>
    </div>
  );
}
