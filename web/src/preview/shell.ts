// Preview branches for the application shell's commands.

import type { Settings } from "../lib/types";
import { addPreviewBranches, fail } from "./backend";
import { demo } from "./state";

function newPlaceholderKey(): string {
  demo.keyCounter += 1;
  const count = String(demo.keyCounter);
  return `preview-engine-key-${count}${"0".repeat(Math.max(0, 24 - count.length))}`;
}

addPreviewBranches({
  get_settings: () => structuredClone(demo.settings),
  save_settings: (args) => {
    const next = (args.changes ?? args.new ?? {}) as Partial<Settings>;
    demo.settings = { ...demo.settings, ...structuredClone(next) };
    if (!demo.settings.api_key || demo.settings.api_key.trim() === "") {
      demo.settings.api_key = newPlaceholderKey();
    }
    return structuredClone(demo.status);
  },
  generate_api_key: () => newPlaceholderKey(),
  app_info: () => ({
    version: "0.1.0",
    webview: "preview",
    os: "macOS 26.1",
    arch: "aarch64",
    user_name: "Alex Rivera",
    tovrin_dir: "/Users/you/Tovrin",
    data_dir: "/Users/you/Library/Application Support/Tovrin",
    cannot_save: null,
  }),
  activate_app: (args) => fail(`${String(args.bundle ?? "")} is not running, so there is nothing to switch to`),
  open_external: () => null,
  quit_app: () => null,
  reveal_path: () => null,
  tovrin_reveal: () => null,
  set_edit_menu: () => null,
});
