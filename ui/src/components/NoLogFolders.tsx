/** Where Claude Code writes its logs on this system, as the program looks for them. */
export const LOG_FOLDERS_LOOKED_AT = ["~/.claude/projects", "$CLAUDE_CONFIG_DIR/projects", "~/.config/claude/projects"];

/** Said once, above the figures, when the program found no log folder at all: its zeros mean nothing was read. */
export function NoLogFolders() {
  return (
    <div role="status" className="mx-4 mb-3 rounded-lg border border-[#eab30855] bg-[#eab30814] px-3 py-2">
      <p className="text-xs font-semibold text-[#eab308]">Aucun dossier de logs Claude Code trouvé</p>
      <p className="mt-1 text-[11px] leading-relaxed text-muted">
        Cherché dans {LOG_FOLDERS_LOOKED_AT.join(", ")} et les dossiers de VELMORA_PROJECTS_DIR. Lance Claude Code une
        première fois, puis Rescan.
      </p>
    </div>
  );
}
