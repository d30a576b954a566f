import { steppedText } from "../settingsFields";
import { SETTINGS_INPUT_CLASS } from "./SettingRow";

interface NumberFieldProps {
  id: string;
  /** The text as typed; read into a number only when the settings are saved. */
  text: string;
  onChange: (text: string) => void;
  step: number;
  min: number;
  max?: number;
  /** The id of the message shown beside the field while it is refused. */
  errorId: string;
  invalid: boolean;
}

/**
 * A numeric settings input. A text field rather than a number input, which would drop a decimal comma as the
 * user types it; the up and down arrow keys step the number within its bounds as a number input's arrows do.
 */
export function NumberField({ id, text, onChange, step, min, max, errorId, invalid }: NumberFieldProps) {
  return (
    <input
      id={id}
      type="text"
      inputMode="decimal"
      role="spinbutton"
      autoComplete="off"
      spellCheck={false}
      className={SETTINGS_INPUT_CLASS}
      value={text}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-invalid={invalid || undefined}
      aria-describedby={invalid ? errorId : undefined}
      data-step={step}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event) => {
        if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
        event.preventDefault();
        const next = steppedText(text, event.key === "ArrowUp" ? step : -step, min, max);
        if (next !== null) onChange(next);
      }}
    />
  );
}
