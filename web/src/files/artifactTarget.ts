// The request to open a file on the Artifacts page: any screen hands over
// the file's row and the page switches to Workshop > Artifacts, which picks
// the file and clears the request.

import { useSyncExternalStore } from "react";
import { navigateTo } from "../lib/navigation";
import type { FileRow } from "./commands";

let target: FileRow | null = null;
const subscribers = new Set<() => void>();

function publish(next: FileRow | null): void {
  target = next;
  for (const fn of subscribers) fn();
}

/** Shows a household file in Workshop > Artifacts. */
export function openArtifact(row: FileRow): void {
  publish(row);
  navigateTo({ page: "workshop", workshop: "artifacts" });
}

export function clearArtifactTarget(): void {
  if (target !== null) publish(null);
}

function subscribeTarget(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** The file a screen asked the Artifacts page to show, until the page takes it. */
export function useArtifactTarget(): FileRow | null {
  return useSyncExternalStore(subscribeTarget, () => target);
}
