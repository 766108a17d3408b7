// npm run e2e: the browser-preview cases against the built page in web/dist.
// Builds nothing; exits non-zero when a case fails.

import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, runAll, serveStatic } from "./harness.mjs";
import "./preview.mjs";
import "./household.mjs";
import "./models.mjs";
import "./staff-preview.mjs";
import "./chat.mjs";
import "./routines-preview.mjs";
import "./filing-preview.mjs";
import "./files-preview.mjs";
import "./console-preview.mjs";
import "./tools-preview.mjs";
import "./memory-preview.mjs";
import "./diagnostics-preview.mjs";
import "./calendar-preview.mjs";
import "./devices-preview.mjs";
import "./every-screen.mjs";
import "./access.mjs";
import { housePreviewCases } from "./house.mjs";
import { houseBuilderPreviewCases } from "./house-builder.mjs";
import { houseEditorPreviewCases } from "./house-editor.mjs";
import { houseExportPreviewCases } from "./house-export.mjs";
import "./beta-preview.mjs";

housePreviewCases();
houseBuilderPreviewCases();
houseEditorPreviewCases();
houseExportPreviewCases();

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
if (!existsSync(join(dist, "index.html"))) {
  console.error("web/dist is missing: run `npm run build` first");
  console.log("0 passed, 1 failed");
  process.exit(1);
}

const ok = await runAll(async () => {
  const server = await serveStatic(dist);
  const { browser, close } = await launchBrowser();
  // The house's 3D view draws through WebGL on SwiftShader.
  const webgl = await launchBrowser({ webgl: true });
  return {
    url: server.url,
    dist,
    browser,
    webgl: webgl.browser,
    teardown: async () => {
      await close();
      await webgl.close();
      await server.close();
    },
  };
});
process.exit(ok ? 0 : 1);
