import { useEffect, useRef, useState, type ReactNode } from "react";
import { useSettings } from "../hooks/useSettings";
import { invoke } from "../ipc";
import {
  fieldTexts,
  NUMBER_KEYS,
  settingsFromForm,
  type FieldErrors,
  type FieldTexts,
  type NumberKey,
} from "../settingsFields";
import type { DetectedPlan, Settings } from "../types";
import { SESSION_KEY_PREFIX, WEB_SERVICE_HOST } from "../webService";
import { NumberField } from "./NumberField";
import { Panel } from "./Panel";
import { PanelHeader } from "./PanelHeader";
import { CHECKBOX_CLASS, SESSION_KEY_INPUT_CLASS, SettingRow } from "./SettingRow";

interface SettingsPanelProps {
  onClose: () => void;
  /** Run, without waiting, after a successful save. */
  onSaved: () => void;
}

const NUMBER_ROWS: Record<NumberKey, { label: string; step: number; min: number; max?: number }> = {
  subscription_cost_eur: { label: "Abonnement (€/mois)", step: 1, min: 0 },
  usd_to_eur_rate: { label: "Taux USD → EUR", step: 0.01, min: 0 },
  session_limit_tokens: { label: "Limite session 5h (M tokens)", step: 0.1, min: 0 },
  weekly_limit_tokens: { label: "Limite semaine 7j (M tokens)", step: 1, min: 0 },
  notify_threshold_pct: { label: "Seuil d'alerte (%)", step: 5, min: 1, max: 100 },
};

function PanelFrame({ children }: { children: ReactNode }) {
  return (
    <Panel title="Réglages" layer="z-20">
      {children}
    </Panel>
  );
}

export function SettingsPanel({ onClose, onSaved }: SettingsPanelProps) {
  const { settings, loadError, save } = useSettings();
  const [draft, setDraft] = useState<Settings | null>(null);
  // The numbers as typed: they become numbers only on saving, when each is checked.
  const [texts, setTexts] = useState<FieldTexts | null>(null);
  const [errors, setErrors] = useState<FieldErrors>({});
  const form = useRef<HTMLFormElement>(null);
  const [plan, setPlan] = useState<DetectedPlan | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let active = true;
    invoke<DetectedPlan>("get_detected_plan").then(
      (detected) => {
        if (active) setPlan(detected);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, []);

  useEffect(() => {
    if (!settings) return;
    setDraft(settings);
    setTexts(fieldTexts(settings));
    setErrors({});
  }, [settings]);

  if (!draft || !texts) {
    if (loadError === null) return null;
    // Without this the window would stay pinned with no control left to close the panel.
    return (
      <PanelFrame>
        <PanelHeader title="Réglages" onClose={onClose} />
        <p role="alert" className="px-4 text-[11px] text-muted">
          Impossible de lire les réglages : {loadError}
        </p>
      </PanelFrame>
    );
  }

  const update = <K extends keyof Settings>(key: K, value: Settings[K]) =>
    setDraft((current) => (current ? { ...current, [key]: value } : current));

  const typeNumber = (key: NumberKey, text: string) => {
    setTexts((current) => (current ? { ...current, [key]: text } : current));
    setErrors((current) => {
      if (!(key in current)) return current;
      const others = { ...current };
      delete others[key];
      return others;
    });
  };

  const applyPlan = (detected: DetectedPlan) => {
    const planned = {
      subscription_cost_eur: detected.subscription_cost_eur,
      session_limit_tokens: detected.session_limit_tokens,
      weekly_limit_tokens: detected.weekly_limit_tokens,
    };
    setDraft((current) => (current ? { ...current, ...planned, plan: detected.plan_id } : current));
    const shown = fieldTexts({ ...draft, ...planned });
    for (const key of Object.keys(planned) as NumberKey[]) typeNumber(key, shown[key]);
  };

  const onSave = async () => {
    const read = settingsFromForm(draft, texts);
    if (!read.ok) {
      // Nothing is stored while a value is refused; the first refused field takes the focus.
      setErrors(read.errors);
      const first = NUMBER_KEYS.find((key) => key in read.errors);
      form.current?.querySelector<HTMLInputElement>(`#setting-${first}`)?.focus();
      return;
    }
    setSaving(true);
    try {
      await save(read.settings);
      onSaved();
      onClose();
    } catch {
      // The panel stays as it was. The command's error is not logged: it can quote a typed value.
      console.error("settings save failed");
    } finally {
      setSaving(false);
    }
  };

  const numberRow = (key: NumberKey) => (
    <SettingRow key={key} label={NUMBER_ROWS[key].label} error={{ id: `setting-${key}-error`, text: errors[key] }}>
      <NumberField
        id={`setting-${key}`}
        errorId={`setting-${key}-error`}
        text={texts[key]}
        onChange={(text) => typeNumber(key, text)}
        step={NUMBER_ROWS[key].step}
        min={NUMBER_ROWS[key].min}
        max={NUMBER_ROWS[key].max}
        invalid={key in errors}
      />
    </SettingRow>
  );

  return (
    <PanelFrame>
      <PanelHeader title="Réglages" onClose={onClose} />
      {plan?.detected ? (
        <div className="mx-4 mb-2 flex items-center justify-between gap-2 rounded-lg bg-surface px-3 py-2">
          <span className="text-[11px] text-muted">
            Plan détecté : <span className="font-semibold text-primary">{plan.label}</span>
          </span>
          <button
            type="button"
            onClick={() => applyPlan(plan)}
            className="rounded-md bg-accent/20 px-2 py-1 text-[10px] font-semibold text-accent transition-colors hover:bg-accent/30"
          >
            Appliquer
          </button>
        </div>
      ) : null}
      <form
        ref={form}
        noValidate
        className="flex-1 divide-y divide-divider overflow-y-auto px-4"
        onSubmit={(event) => event.preventDefault()}
      >
        {numberRow("subscription_cost_eur")}
        {numberRow("usd_to_eur_rate")}
        {numberRow("session_limit_tokens")}
        {numberRow("weekly_limit_tokens")}
        <SettingRow label="Démarrage automatique">
          <input
            id="setting-autostart"
            type="checkbox"
            className={CHECKBOX_CLASS}
            checked={draft.autostart}
            onChange={(event) => update("autostart", event.target.checked)}
          />
        </SettingRow>
        <SettingRow label="Alertes de seuil">
          <input
            id="setting-notify_enabled"
            type="checkbox"
            className={CHECKBOX_CLASS}
            checked={draft.notify_enabled}
            onChange={(event) => update("notify_enabled", event.target.checked)}
          />
        </SettingRow>
        {numberRow("notify_threshold_pct")}
        <div className="py-2">
          <label htmlFor="session-key" className="mb-1 block text-xs text-primary">
            sessionKey {WEB_SERVICE_HOST} (vraies limites)
          </label>
          <input
            id="session-key"
            type="password"
            autoComplete="off"
            spellCheck={false}
            className={SESSION_KEY_INPUT_CLASS}
            placeholder={`${SESSION_KEY_PREFIX}…`}
            value={draft.session_key}
            onChange={(event) => update("session_key", event.target.value)}
          />
          <p className="mt-1 text-[10px] leading-relaxed text-muted">
            {WEB_SERVICE_HOST} → DevTools (F12) → Application → Cookies → copie la valeur de{" "}
            <span className="text-primary">sessionKey</span>. Stocké localement uniquement. Affiche tes % réels (session
            5h, semaine, Claude Code).
          </p>
        </div>
      </form>
      <div className="border-t border-divider px-4 py-3">
        <button
          type="button"
          disabled={saving}
          onClick={() => void onSave()}
          className="w-full rounded-md bg-accent py-2 text-xs font-semibold text-white transition-opacity enabled:hover:opacity-90 disabled:opacity-50"
        >
          {saving ? "Enregistrement…" : "Enregistrer"}
        </button>
        <p className="mt-2 text-center text-[10px] text-muted">
          Les limites Claude ne sont pas publiques — ajuste-les selon ton plan.
        </p>
      </div>
    </PanelFrame>
  );
}
