import { formatTokens } from "../format";

export interface TokenBadge {
  label: string;
  value: number;
}

export function TokenBadges({ badges }: { badges: TokenBadge[] }) {
  return (
    <div className="grid grid-cols-3 gap-2">
      {badges.map((badge) => (
        <div key={badge.label} className="rounded-lg bg-surface p-2 text-center">
          <div className="text-sm font-semibold text-primary">{formatTokens(badge.value)}</div>
          <div className="mt-0.5 text-[10px] tracking-wide text-muted uppercase">{badge.label}</div>
        </div>
      ))}
    </div>
  );
}
