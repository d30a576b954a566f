import { formatEur, formatTokens } from "../format";
import type { LimitStatus, RealLimits } from "../types";
import { NO_SESSION_KEY_ERROR, WEB_SERVICE_HOST } from "../webService";
import { LimitBar } from "./LimitBar";

interface LimitsPanelProps {
  session: LimitStatus;
  week: LimitStatus;
  real: RealLimits | null;
}

function estimateSub(status: LimitStatus): string {
  return `${formatTokens(status.used_tokens)} / ${formatTokens(status.limit_tokens)} · ${formatEur(status.cost_eur)}`;
}

/**
 * Why the estimates are shown: no session key yet (or no answer at all), or the web service's failure with the
 * stored key, which a prompt to add a key would hide.
 */
function RealLimitsNote({ real }: { real: RealLimits | null }) {
  if (real === null || real.error === NO_SESSION_KEY_ERROR) {
    return <>Ajoute ton sessionKey pour les vraies limites.</>;
  }
  return (
    <span className="text-[#eab308]">
      Vraies limites indisponibles{real.error.trim() === "" ? "." : ` : ${real.error}`}
    </span>
  );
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
        Estimations (budgets configurés). <RealLimitsNote real={real} />
      </p>
    </div>
  );
}
