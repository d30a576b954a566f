import { formatEur } from "../format";
import { roiVerdict } from "../palette";

interface RoiBadgeProps {
  ratio: number;
  total: number;
  subscription: number;
}

export function RoiBadge({ ratio, total, subscription }: RoiBadgeProps) {
  const verdict = roiVerdict(ratio);
  return (
    <div
      className="rounded-lg border px-3 py-2"
      style={{ borderColor: `${verdict.color}55`, backgroundColor: `${verdict.color}14` }}
    >
      <div className="flex items-center gap-2 text-sm font-semibold" style={{ color: verdict.color }}>
        <span>{verdict.icon}</span>
        <span>{verdict.label}</span>
      </div>
      <div className="mt-0.5 text-[11px] text-muted">
        {formatEur(total)} consommés / {formatEur(subscription)} abo
      </div>
    </div>
  );
}
