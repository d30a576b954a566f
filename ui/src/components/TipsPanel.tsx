import { TOKEN_TIPS } from "../tips";
import { Panel } from "./Panel";
import { PanelHeader } from "./PanelHeader";

const TITLE = "Réduire la conso de tokens";

export function TipsPanel({ onClose }: { onClose: () => void }) {
  return (
    <Panel title={TITLE} layer="z-10">
      <PanelHeader title={TITLE} onClose={onClose} />
      <p className="mb-3 px-4 text-[11px] text-muted">Atteins tes limites moins vite, sans perdre en efficacité.</p>
      {/* A tab stop of its own, so the keyboard scrolls the list. */}
      <ul tabIndex={0} className="flex flex-1 flex-col gap-3 overflow-y-auto px-4 pb-4">
        {TOKEN_TIPS.map((tip) => (
          <li key={tip.title} className="rounded-lg bg-surface px-3 py-2.5">
            <div className="flex items-center gap-2 text-xs font-semibold text-primary">
              <span>{tip.icon}</span>
              <span>{tip.title}</span>
            </div>
            <p className="mt-1 text-[11px] leading-relaxed text-muted">{tip.body}</p>
          </li>
        ))}
      </ul>
    </Panel>
  );
}
