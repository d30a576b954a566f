import { useCallback, useEffect, useState } from "react";
import { invoke } from "../ipc";
import type { Settings } from "../types";

export interface SettingsState {
  /** The last loaded or saved settings; null until `get_settings` answers. */
  settings: Settings | null;
  /** The error of `get_settings`, when it failed. */
  loadError: string | null;
  /** Saves the whole record; rejects with the command's error. */
  save: (settings: Settings) => Promise<void>;
}

/** The stored settings, loaded once per mount. Nothing of them is ever written to the console. */
export function useSettings(): SettingsState {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    invoke<Settings>("get_settings").then(
      (loaded) => {
        if (active) setSettings(loaded);
      },
      (error: unknown) => {
        console.error("settings load failed:", error);
        if (active) setLoadError(String(error));
      },
    );
    return () => {
      active = false;
    };
  }, []);

  const save = useCallback(async (next: Settings) => {
    await invoke<null>("save_settings", { settings: next });
    setSettings(next);
  }, []);

  return { settings, loadError, save };
}
