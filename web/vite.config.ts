import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "src");
const within = (file: string, folder: string) => file.startsWith(join(SRC, folder) + sep);

/** The most the scripts the first screen loads (the main script and what it imports) may weigh, in bytes. */
const FIRST_SCREEN_LIMIT = 304 * 1024;
const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;

/**
 * The page's layers, checked on every build: shell/ is the root that
 * composes the screens, so nothing below it (the screens' folders, lib/)
 * imports from it; only main.tsx, which mounts the root, does. lib/ is the
 * kit the screens build on: it imports only itself, styles/ and assets/,
 * never a screen's folder or preview/ (the browser preview's root, which
 * main.tsx hands to the bridge). three.js is
 * for the house screens alone, so it stays in their scripts, fetched when the
 * household first opens one. The first screen's scripts stay under
 * FIRST_SCREEN_LIMIT: what it does not draw comes with a script of its own.
 */
function layers(): Plugin {
  return {
    name: "tovrin-layers",
    apply: "build",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (!importer || !importer.startsWith(SRC + sep)) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      if (!resolved) return null;
      const from = relative(SRC, importer);
      const to = relative(SRC, resolved.id);
      if (within(resolved.id, "shell") && !within(importer, "shell") && from !== "main.tsx") {
        this.error(`${from} imports ${to}: only main.tsx imports shell/, the page root; shared parts go in lib/`);
      }
      if (within(importer, "lib") && resolved.id.startsWith(SRC + sep) && !["lib", "styles", "assets"].some((f) => within(resolved.id, f))) {
        this.error(`${from} imports ${to}: lib/ is the kit the screens build on and imports no screen (nor preview/)`);
      }
      if (/[\\/]node_modules[\\/]three[\\/]/.test(resolved.id) && !within(importer, "house")) {
        this.error(`${from} imports three.js: only the house screens in house/ do, so it loads with them`);
      }
      return null;
    },
    // The house screens register with lazyScreen, so three.js is never in the
    // scripts the first screen loads (the main script and what it imports),
    // and those scripts together stay under the limit, weighed as written
    // (after the build's own last changes to them).
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        const chunks = new Map(Object.values(bundle).flatMap((c) => (c.type === "chunk" ? [[c.fileName, c] as const] : [])));
        const first = [...chunks.values()].filter((c) => c.isEntry).map((c) => c.fileName);
        for (const name of first) {
          const chunk = chunks.get(name)!;
          if (Object.keys(chunk.modules).some((id) => /[\\/]node_modules[\\/]three[\\/]/.test(id))) {
            this.error(`three.js is in ${name}, which the first screen loads: register the house screens with lazyScreen`);
          }
          for (const dep of chunk.imports) if (!first.includes(dep)) first.push(dep);
        }
        const bytes = first.reduce((sum, name) => sum + Buffer.byteLength(chunks.get(name)!.code), 0);
        if (bytes > FIRST_SCREEN_LIMIT) {
          this.error(
            `the first screen's scripts (${first.join(", ")}) are ${kb(bytes)}, over ${kb(FIRST_SCREEN_LIMIT)}: ` +
              "fetch what the first screen does not draw with onDemand or lazyScreen (lib/lazy.tsx)",
          );
        }
      },
    },
  };
}

// The built page is compiled into the native executable: the main script and
// those of the parts fetched on demand, one stylesheet, fonts and pictures as
// separate files, no source maps and no inline scripts (the production
// content-security policy refuses them). A part fetched on demand brings the
// scripts it imports as it is read, without a preload helper in the first
// script: they come from the executable itself, so the second fetch costs
// next to nothing.
export default defineConfig({
  plugins: [react(), layers()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
  },
  // The help guides live at the repository root, shared with the backend.
  server: { port: 1420, strictPort: true, host: "127.0.0.1", fs: { allow: [".", "../guides"] } },
  preview: { host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.mjs"],
    // The files share their workers instead of each loading jsdom in a process
    // of its own; the set-up file gives each one a fresh start.
    isolate: false,
    setupFiles: ["./src/test-setup.ts"],
  },
});
