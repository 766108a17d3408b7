// Preview branches for the update commands: a beta build whose check finds
// a newer version, downloads it with progress events and has it ready.

import type { UpdateStatus } from "../updates/logic";
import { addPreviewBranches, emit, fail, sleep, switches } from "./backend";

const NEXT = "0.2.0";
const NOTES = "## Highlights\n\n- Reports you can read on the Network page.\n- Faster model starts.";

function status(state: string, extra: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    state,
    current_version: "0.1.0",
    channel: "beta",
    feed_host: "updates.tovrin.app",
    version: null,
    notes: null,
    received: 0,
    total: null,
    error: null,
    checked_at_ms: null,
    ...extra,
  };
}

/** `?mockUpdate=off|downloading|ready|failed` starts the preview in that state. */
function initial(): UpdateStatus {
  const found = { version: NEXT, notes: NOTES };
  switch (switches.mockUpdate) {
    case "off":
      return status("off", { feed_host: null });
    case "downloading":
      return status("downloading", { ...found, received: 12_000_000, total: 48_000_000 });
    case "ready":
      return status("ready", { ...found, received: 48_000_000, total: 48_000_000 });
    case "failed":
      return status("failed", { ...found, error: "The download stopped before the end." });
    default:
      return status("idle");
  }
}

let current = initial();

function publish(next: UpdateStatus): UpdateStatus {
  current = next;
  emit("update-status", structuredClone(next));
  return structuredClone(next);
}

addPreviewBranches({
  update_status: () => structuredClone(current),
  update_check: async () => {
    if (current.state === "off") return structuredClone(current);
    publish(status("checking"));
    await sleep(300);
    const total = 48_000_000;
    for (let step = 1; step <= 4; step++) {
      publish(status("downloading", { version: NEXT, notes: NOTES, received: (total * step) / 4, total }));
      await sleep(250);
    }
    return publish(status("ready", { version: NEXT, notes: NOTES, received: total, total, checked_at_ms: Date.now() }));
  },
  update_restart: () => fail("The preview does not install updates."),
  update_launch_note: () => (switches.mockUpdatedFrom ? switches.mockUpdatedFrom : null),
  update_resume_model: () => null,
});
