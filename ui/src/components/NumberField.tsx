import { useEffect, useState } from "react";
import { SETTINGS_INPUT_CLASS } from "./SettingRow";

interface NumberFieldProps {
  /** The stored value. */
  value: number;
  /** Stored value → the number shown. */
  toShown: (stored: number) => number;
  /** The field's text → stored value. */
  toStored: (text: string) => number;
  onChange: (stored: number) => void;
  step: number;
  min: number;
  max?: number;
}

/**
 * A numeric settings input. It keeps the text as typed (an emptied field, "2." on the way to "2.5"),
 * and shows the stored value again only when that value changes from elsewhere, e.g. an applied plan.
 */
export function NumberField({ value, toShown, toStored, onChange, step, min, max }: NumberFieldProps) {
  const [text, setText] = useState(() => String(toShown(value)));

  useEffect(() => {
    setText((current) => (toStored(current) === value ? current : String(toShown(value))));
  }, [value, toShown, toStored]);

  return (
    <input
      type="number"
      inputMode="decimal"
      className={SETTINGS_INPUT_CLASS}
      value={text}
      step={step}
      min={min}
      max={max}
      onChange={(event) => {
        setText(event.target.value);
        onChange(toStored(event.target.value));
      }}
    />
  );
}
