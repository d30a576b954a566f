interface PanelHeaderProps {
  title: string;
  onClose: () => void;
}

/** A full-window panel's header: a drag region with the title and the close button. */
export function PanelHeader({ title, onClose }: PanelHeaderProps) {
  return (
    <header data-velmora-drag-region="true" className="flex items-center justify-between px-4 py-3">
      <h1 className="text-sm font-semibold">{title}</h1>
      <button
        type="button"
        aria-label="Fermer"
        onClick={onClose}
        className="text-muted transition-colors hover:text-primary"
      >
        ✕
      </button>
    </header>
  );
}
