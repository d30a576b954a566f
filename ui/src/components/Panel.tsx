import { useRef, type ReactNode } from "react";
import { useFocusTrap } from "../hooks/useFocusTrap";

interface PanelProps {
  /** The panel's name for assistive technology; the same as its header's title. */
  title: string;
  /** Stacking order: the settings panel lies above the tips panel. */
  layer: "z-10" | "z-20";
  children: ReactNode;
}

/** A panel covering the whole window above the dashboard; the keyboard focus stays inside it while it is open. */
export function Panel({ title, layer, children }: PanelProps) {
  const frame = useRef<HTMLDivElement>(null);
  useFocusTrap(frame);
  return (
    <div
      ref={frame}
      role="dialog"
      aria-modal="true"
      aria-label={title}
      tabIndex={-1}
      className={`fixed inset-0 ${layer} flex flex-col bg-bg text-primary outline-none`}
    >
      {children}
    </div>
  );
}
