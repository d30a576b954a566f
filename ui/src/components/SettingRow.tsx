import type { ReactNode } from "react";

/** One line of the settings form; a label element, so a click on its text acts on its control. */
export function SettingRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex items-center justify-between gap-3 py-2">
      <span className="text-xs text-primary">{label}</span>
      {children}
    </label>
  );
}

const INPUT_LOOK =
  "rounded-md bg-surface px-2 py-1 text-xs text-primary outline-none ring-1 ring-transparent transition-shadow focus:ring-accent";

/** The look shared by the numeric inputs of the settings. */
export const SETTINGS_INPUT_CLASS = `${INPUT_LOOK} w-24 text-right`;

/** The session-key field: the same look, left-aligned and full width. */
export const SESSION_KEY_INPUT_CLASS = `${INPUT_LOOK} w-full text-left`;

export const CHECKBOX_CLASS = "h-4 w-4 accent-accent";
