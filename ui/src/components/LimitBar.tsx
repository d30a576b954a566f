import { formatResetMinutes } from "../format";
import { limitColor } from "../palette";

interface LimitBarProps {
  title: string;
  /** Used share of the window, 0 to 100 scale; above 100 is an overrun. */
  percent: number;
  resetMinutes: number;
  sub?: string;
  resetLabel?: string;
}

export function LimitBar({ title, percent, resetMinutes, sub, resetLabel = "reset dans" }: LimitBarProps) {
  const color = limitColor(percent);
  const filled = Math.min(percent, 100);
  const overrun = percent > 100;
  return (
    <div>
      <div className="flex items-baseline justify-between">
        <span className="text-[11px] font-medium text-primary">{title}</span>
        <span className="text-[11px] font-semibold" style={{ color }}>
          {overrun ? <span className="mr-1">⚠ dépassé ·</span> : null}
          {Math.round(percent) + 0} %
        </span>
      </div>
      <div className="mt-1 h-2 overflow-hidden rounded-full bg-surface">
        <div
          className="h-full rounded-full transition-all"
          style={{ width: `${Math.max(filled, 2)}%`, backgroundColor: color }}
        />
      </div>
      <div className="mt-1 flex justify-between text-[10px] text-muted">
        <span>{sub ?? "\u00a0"}</span>
        {resetMinutes > 0 ? (
          <span>
            {resetLabel} {formatResetMinutes(resetMinutes)}
          </span>
        ) : null}
      </div>
    </div>
  );
}
