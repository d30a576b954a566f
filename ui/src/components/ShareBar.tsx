interface ShareBarProps {
  /** Share on a 0 to 100 scale; drawn at least 2 % wide, clipped at the full track. */
  percent: number;
  color: string;
}

/** The thin ranked-list gauge under a project or model line. */
export function ShareBar({ percent, color }: ShareBarProps) {
  return (
    <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-surface">
      <div className="h-full rounded-full" style={{ width: `${Math.max(percent, 2)}%`, backgroundColor: color }} />
    </div>
  );
}
