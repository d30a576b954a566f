import type { ReactNode } from "react";

interface SettingRowProps {
  label: string;
  children: ReactNode;
  /** Why the row's value was refused, shown under its control; its id is the control's description. */
  error?: { id: string; text: string | undefined };
}

/** One line of the settings form; a label element, so a click on its text acts on its control. */
export function SettingRow({ label, children, error }: SettingRowProps) {
  return (
    <div>
      <label className="flex items-center justify-between gap-3 py-2">
        <span className="text-xs text-primary">{label}</span>
        {children}
      </label>
      {error?.text ? (
        <p id={error.id} role="alert" className="-mt-1 pb-2 text-right text-[10px] text-danger">
          {error.text}
        </p>
      ) : null}
    </div>
  );
}

const INPUT_LOOK =
  "rounded-md bg-surface px-2 py-1 text-xs text-primary outline-none ring-1 ring-transparent transition-shadow focus:ring-accent";

/** The look shared by the numeric inputs of the settings; a refused one keeps a red ring. */
export const SETTINGS_INPUT_CLASS = `${INPUT_LOOK} w-24 text-right aria-invalid:ring-danger`;

/** The session-key field: the same look, left-aligned and full width. */
export const SESSION_KEY_INPUT_CLASS = `${INPUT_LOOK} w-full text-left`;

export const CHECKBOX_CLASS = "h-4 w-4 accent-accent";
