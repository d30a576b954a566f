import { useEffect, useState } from "react";
import { formatEur, shortModelName } from "../format";
import { useUsageStats } from "../hooks/useUsageStats";
import { invoke } from "../ipc";
import type { ModelBreakdownRow } from "../types";
import { BurnTrend } from "./BurnTrend";
import { LimitsPanel } from "./LimitsPanel";
import { ModelBreakdown } from "./ModelBreakdown";
import { NoLogFolders } from "./NoLogFolders";
import { RoiBadge } from "./RoiBadge";
import { Section } from "./Section";
import { SettingsPanel } from "./SettingsPanel";
import { TipsPanel } from "./TipsPanel";
import { TokenBadges } from "./TokenBadges";
import { TopProjects } from "./TopProjects";
import { WeekChart } from "./WeekChart";

/** The desktop shell's own command that hides this window. */
const HIDE_WINDOW = "plugin:window|hide";

const FOOTER_BUTTON = "text-muted transition-colors hover:text-accent";

function syncText(lastSync: Date | null): string {
  if (!lastSync) return "—";
  return lastSync.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit", hour12: false });
}

export function Dashboard() {
  const stats = useUsageStats("month");
  const { today, week, month, limits, burn, lastSync } = stats;
  const [topModel, setTopModel] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [tipsOpen, setTipsOpen] = useState(false);

  useEffect(() => {
    let current = true;
    invoke<ModelBreakdownRow[]>("get_model_breakdown", { period: "today" }).then(
      (rows) => {
        if (current) setTopModel(rows[0]?.model ?? null);
      },
      () => {
        if (current) setTopModel(null);
      },
    );
    return () => {
      current = false;
    };
  }, [lastSync]);

  // A pinned window stays shown when it loses the focus, e.g. while the session key is copied from a browser.
  const pinned = settingsOpen || tipsOpen;
  useEffect(() => {
    invoke<null>("set_pinned", { pinned }).catch(() => undefined);
  }, [pinned]);

  // Escape closes the panel on top, as its close button does. With no panel open the window is not pinned, and
  // Escape hides it as a focus loss would. A held key does not go on to hide the window once its panel is closed.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.repeat || event.isComposing) return;
      event.preventDefault();
      if (settingsOpen) setSettingsOpen(false);
      else if (tipsOpen) setTipsOpen(false);
      else invoke<null>(HIDE_WINDOW).catch(() => undefined);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [settingsOpen, tipsOpen]);

  const weekTotal = week.reduce((sum, day) => sum + day.cost_eur, 0);

  return (
    <div className="flex h-screen flex-col bg-bg text-primary">
      <header data-velmora-drag-region="true" className="flex items-center justify-between px-4 py-3">
        <div data-velmora-drag-region="true" className="flex items-center gap-2">
          <span className="h-2.5 w-2.5 rounded-full bg-accent" />
          <span className="text-sm font-semibold">Velmora</span>
        </div>
        {topModel !== null ? (
          <span className="rounded-md bg-surface px-2 py-1 text-[10px] font-medium text-accent">
            {shortModelName(topModel)}
          </span>
        ) : null}
      </header>

      <main className="flex-1 overflow-y-auto">
        {stats.scanDirs?.length === 0 ? <NoLogFolders /> : null}
        <Section title="Aujourd'hui" value={today ? formatEur(today.cost_eur) : undefined}>
          <TokenBadges
            badges={[
              { label: "in", value: today?.input_tokens ?? 0 },
              { label: "out", value: today?.output_tokens ?? 0 },
              { label: "cache", value: today ? today.cache_creation_tokens + today.cache_read_tokens : 0 },
            ]}
          />
        </Section>
        <Section title="Cette semaine" value={formatEur(weekTotal)}>
          <WeekChart days={week} />
        </Section>
        <Section title="Ce mois" value={month ? formatEur(month.total_cost_eur) : undefined}>
          {month ? (
            <RoiBadge ratio={month.roi_ratio} total={month.total_cost_eur} subscription={month.subscription_cost_eur} />
          ) : null}
        </Section>
        {limits ? (
          <Section title="Limites Claude">
            <LimitsPanel session={limits.session} week={limits.week} real={stats.realLimits} />
          </Section>
        ) : null}
        {burn ? (
          <Section title="Tendance">
            <BurnTrend burn={burn} />
          </Section>
        ) : null}
        <Section title="Top projets (mois)">
          <TopProjects projects={stats.projects} />
        </Section>
        <Section title="">
          <ModelBreakdown models={stats.models} />
        </Section>
      </main>

      <footer className="flex items-center justify-between border-t border-divider px-4 py-2.5">
        <button
          type="button"
          disabled={stats.loading}
          onClick={() => void stats.rescan()}
          className={`flex items-center gap-1.5 text-xs disabled:opacity-50 ${FOOTER_BUTTON}`}
        >
          <span>↻</span>
          <span>Rescan</span>
        </button>
        <div className="flex items-center gap-3">
          <span className="text-[11px] text-muted">Sync : {syncText(lastSync)}</span>
          <button
            type="button"
            aria-label="Guide anti-conso"
            title="Réduire la conso de tokens"
            onClick={() => setTipsOpen(true)}
            className={FOOTER_BUTTON}
          >
            💡
          </button>
          <button type="button" aria-label="Réglages" onClick={() => setSettingsOpen(true)} className={FOOTER_BUTTON}>
            ⚙
          </button>
        </div>
      </footer>

      {tipsOpen ? <TipsPanel onClose={() => setTipsOpen(false)} /> : null}
      {settingsOpen ? (
        <SettingsPanel onClose={() => setSettingsOpen(false)} onSaved={() => void stats.refresh()} />
      ) : null}
    </div>
  );
}
