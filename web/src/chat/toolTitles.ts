// The ready-made tool servers' titles, for the steps of a tool call: asked
// once at start in the application, the server's name until they are known.

import { call } from "../lib/bridge";
import "../tools/commands";

/** The ready-made tool servers' titles by server name, once preset_list has answered. */
const presetTitles = new Map<string, string>();
let presetTitlesAsked = false;

/** Asks once for the ready-made servers' titles; a failure leaves the names. */
export function loadPresetTitles(): Promise<void> {
  if (presetTitlesAsked) return Promise.resolve();
  presetTitlesAsked = true;
  return call("preset_list").then(
    (rows) => {
      for (const row of Array.isArray(rows) ? rows : [])
        if (typeof row?.id === "string" && typeof row.title === "string" && row.title !== "") presetTitles.set(row.id, row.title);
    },
    () => {
      presetTitlesAsked = false;
    },
  );
}

/** The tool server's title for tool steps; the server's name until the tool servers' titles are known. */
export function toolServerTitle(server: string): string {
  return presetTitles.get(server) ?? server;
}
