import { Area, AreaChart, YAxis } from "recharts";
import { formatEur } from "../format";
import type { BurnStats } from "../types";

export function BurnTrend({ burn }: { burn: BurnStats }) {
  const points = burn.sparkline.map((cost, index) => ({ index, cost }));
  return (
    <div>
      <div className="flex items-end justify-between gap-3">
        <div>
          <div className="text-sm font-semibold text-primary">
            ≈ {formatEur(burn.daily_avg_eur)}
            <span className="ml-1 text-[10px] font-normal text-muted">/ jour</span>
          </div>
          <div className="mt-0.5 text-[11px] text-muted">
            Projection mois : {formatEur(burn.projected_month_eur)}
            {burn.projected_roi > 0 ? (
              <span className="text-accent"> · x{burn.projected_roi.toFixed(1)} abo</span>
            ) : null}
          </div>
        </div>
        <div className="h-10 w-28 shrink-0">
          <AreaChart width={112} height={40} data={points} margin={{ top: 2, right: 0, bottom: 0, left: 0 }}>
            <defs>
              <linearGradient id="burnFill" x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor="#7c3aed" stopOpacity={0.5} />
                <stop offset="100%" stopColor="#7c3aed" stopOpacity={0} />
              </linearGradient>
            </defs>
            <YAxis hide domain={[0, "dataMax"]} />
            <Area
              type="monotone"
              dataKey="cost"
              stroke="#a855f7"
              strokeWidth={1.5}
              fill="url(#burnFill)"
              isAnimationActive={false}
              dot={false}
              activeDot={false}
            />
          </AreaChart>
        </div>
      </div>
      <div className="mt-1 text-[10px] text-muted">14 derniers jours</div>
    </div>
  );
}
