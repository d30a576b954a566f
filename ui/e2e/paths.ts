import { resolve } from "node:path";

/** The built page, at the repository root. */
export const DIST = resolve(import.meta.dirname, "../../dist");

/** Test artefacts for a person to look at. */
export const SCREENSHOTS = resolve(import.meta.dirname, "../../build/ui-screenshots");
