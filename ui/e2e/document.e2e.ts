import { readdir, readFile } from "node:fs/promises";
import { join, relative } from "node:path";
import { expect, test } from "vitest";
import { fullScenario } from "./fixtures";
import { openDashboard, usePageRig } from "./harness";
import { DIST } from "./paths";

async function filesBelow(folder: string): Promise<string[]> {
  const entries = await readdir(folder, { withFileTypes: true, recursive: true });
  return entries.filter((entry) => entry.isFile()).map((entry) => relative(DIST, join(entry.parentPath, entry.name)));
}

const rig = usePageRig();

test("the build holds exactly the document, one stylesheet and one script", async () => {
  const files = await filesBelow(DIST);
  expect(files).toHaveLength(3);
  expect(files).toContain("index.html");
  expect(files.filter((file) => /^assets\/index-[\w-]+\.css$/.test(file))).toHaveLength(1);
  expect(files.filter((file) => /^assets\/index-[\w-]+\.js$/.test(file))).toHaveLength(1);
});

test("the document loads the script, then the stylesheet, and holds only the root element", async () => {
  const files = await filesBelow(DIST);
  const script = files.find((file) => file.endsWith(".js"));
  const style = files.find((file) => file.endsWith(".css"));
  const html = await readFile(join(DIST, "index.html"), "utf8");
  expect(html).toMatch(/<html lang="fr">/);
  expect(html).toMatch(/<meta charset="UTF-8"/i);
  expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
  expect(html).toMatch(/<title>Velmora<\/title>/);
  const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
  const scriptTag = `<script type="module" crossorigin src="/${script}"></script>`;
  const styleTag = `<link rel="stylesheet" crossorigin href="/${style}">`;
  expect(head).toContain(scriptTag);
  expect(head).toContain(styleTag);
  expect(head.indexOf(scriptTag)).toBeLessThan(head.indexOf(styleTag));
  const body = html.slice(html.indexOf("<body>") + "<body>".length, html.indexOf("</body>")).trim();
  expect(body).toBe('<div id="root"></div>');
});

test("the stylesheet sets no rotate, translate or scale property, which the program's web engine ignores", async () => {
  // Qt WebEngine 6.4 is Chromium 102; these separate transform properties came in Chromium 104.
  const style = (await filesBelow(DIST)).find((file) => file.endsWith(".css"))!;
  const css = await readFile(join(DIST, style), "utf8");
  expect(css.match(/[;{]\s*(rotate|translate|scale)\s*:[^;}]*/g)).toBeNull();
});

test("the page asks for nothing but its own three files and uses no font file", async () => {
  const view = await openDashboard(rig(), fullScenario());
  try {
    await view.page.getByText("Tendance").waitFor();
    const own = view.requests.filter((url) => url.startsWith(rig().server.url));
    expect(own).toEqual(view.requests);
    expect(own.map((url) => new URL(url).pathname).sort()).toEqual(
      (await filesBelow(DIST)).map((file) => `/${file}`).sort(),
    );
    const fontFaces = await view.page.evaluate(() => document.fonts.size);
    expect(fontFaces).toBe(0);
  } finally {
    await view.close();
  }
});
