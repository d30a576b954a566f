import { access, mkdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { DIST, SCREENSHOTS } from "./paths";

/** Each run starts from an empty screenshot folder, so every picture in it is of this build. */
export default async function setup() {
  await access(join(DIST, "index.html")).catch(() => {
    throw new Error(`no built page in ${DIST}: run \`npm run build\` first`);
  });
  await rm(SCREENSHOTS, { recursive: true, force: true });
  await mkdir(SCREENSHOTS, { recursive: true });
}
