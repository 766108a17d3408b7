// The stand-alone house page (viewer/house-viewer.html), built as one file:
// its script and styles inlined, fonts and pictures as data addresses, so the
// page makes no request of any kind. The native build places it beside the
// executable, where the house page export finds it.

import { dirname, join, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const WEB = dirname(fileURLToPath(import.meta.url));
const VIEWER = join(WEB, "..", "viewer");

/** The viewer's own files find their packages in web/node_modules. */
function packagesFromWeb(): Plugin {
  return {
    name: "tovrin-viewer-packages",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (!importer || !importer.startsWith(VIEWER + sep) || source.startsWith(".") || source.startsWith("/")) return null;
      return this.resolve(source, join(WEB, "src", "main.tsx"), { ...options, skipSelf: true });
    },
  };
}

/** Puts the built script and stylesheet inside the page and drops their files. */
function oneFile(): Plugin {
  return {
    name: "tovrin-viewer-one-file",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const html = Object.values(bundle).find((f) => f.type === "asset" && f.fileName.endsWith(".html"));
      if (!html || html.type !== "asset") this.error("the viewer page was not built");
      let page = String(html.source);
      for (const [name, file] of Object.entries(bundle)) {
        if (file.type === "chunk") {
          // No text inside the script may end its element.
          const code = file.code.replace(/<\/(script)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");
          const tag = new RegExp(`<script[^>]*src="[^"]*${escape(name)}"[^>]*></script>`);
          if (!tag.test(page)) this.error(`the viewer page has no tag for ${name}`);
          page = page.replace(tag, () => `<script type="module">${code}</script>`);
          delete bundle[name];
        } else if (name.endsWith(".css")) {
          const tag = new RegExp(`<link[^>]*href="[^"]*${escape(name)}"[^>]*>`);
          page = page.replace(tag, () => `<style>${String(file.source).replace(/<\/(style)/gi, "<\\/$1")}</style>`);
          delete bundle[name];
        }
      }
      if (/<(script|link)[^>]+(src|href)=/i.test(page)) this.error("the viewer page still names a file to fetch");
      html.source = page;
    },
  };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export default defineConfig({
  root: VIEWER,
  base: "./",
  plugins: [packagesFromWeb(), react(), oneFile()],
  // The page draws one stage and a few buttons: Preact's compatible hooks
  // and renderer weigh a tenth of React's, which would be a fifth of the page.
  resolve: {
    alias: [
      { find: /^react$/, replacement: "preact/compat" },
      { find: /^react-dom(\/client)?$/, replacement: "preact/compat/client" },
      { find: /^react\/jsx-(dev-)?runtime$/, replacement: "preact/jsx-runtime" },
    ],
  },
  build: {
    outDir: join(WEB, "dist-viewer"),
    emptyOutDir: true,
    sourcemap: false,
    // Every font and picture becomes a data address inside the page.
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 8192,
    rollupOptions: { input: join(VIEWER, "house-viewer.html"), output: { codeSplitting: false } },
  },
  server: { fs: { allow: [WEB, VIEWER] } },
});
