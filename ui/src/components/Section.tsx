import type { ReactNode } from "react";

interface SectionProps {
  title: string;
  /** Shown right of the title when not empty. */
  value?: string;
  children: ReactNode;
}

export function Section({ title, value, children }: SectionProps) {
  return (
    <section className="border-t border-divider px-4 py-3">
      <div className="mb-2 flex items-baseline justify-between">
        <h2 className="text-xs font-semibold tracking-widest text-muted uppercase">{title}</h2>
        {value ? <span className="text-sm font-semibold text-primary">{value}</span> : null}
      </div>
      {children}
    </section>
  );
}
