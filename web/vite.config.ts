import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The built page is compiled into the native executable: one script, one
// stylesheet, fonts and pictures as separate files, no source maps and no
// inline scripts (the production content-security policy refuses them).
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  // The help guides live at the repository root, shared with the backend.
  server: { port: 1420, strictPort: true, host: "127.0.0.1", fs: { allow: [".", "../guides"] } },
  preview: { host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The files share their workers instead of each loading jsdom in a process
    // of its own; the set-up file gives each one a fresh start.
    isolate: false,
    setupFiles: ["./src/test-setup.ts"],
  },
});
