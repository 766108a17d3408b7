// What the update screens say for an update status: the sidebar card and
// the notices of a check. The Settings section's text is in settingsText.ts.

export type UpdateState = "off" | "idle" | "checking" | "up_to_date" | "downloading" | "ready" | "failed" | string;

export interface UpdateStatus {
  state: UpdateState;
  current_version: string;
  channel: string;
  feed_host: string | null;
  version: string | null;
  notes: string | null;
  received: number;
  total: number | null;
  error: string | null;
  checked_at_ms: number | null;
}

declare module "../lib/commands" {
  interface Commands {
    update_status: { args: NoArgs; result: UpdateStatus };
    update_check: { args: NoArgs; result: UpdateStatus };
    update_restart: { args: NoArgs; result: null };
    update_launch_note: { args: NoArgs; result: string | null };
  }
  interface Events {
    "update-status": UpdateStatus;
  }
}

export const OFF_SENTENCE = "This build never checks for updates. New versions come as a download.";

/** No status yet, or a build without a feed. */
export const isOff = (status: UpdateStatus | null): boolean => status === null || status.state === "off";

export const hasNotes = (status: UpdateStatus): boolean => (status.notes ?? "").trim() !== "";

export interface UpdateCard {
  title: string;
  detail: string;
  /** Present while the download's size is known. */
  progress: { received: number; total: number } | null;
  restart: boolean;
  tryAgain: boolean;
  whatsNew: boolean;
}

export function updateCard(status: UpdateStatus | null): UpdateCard | null {
  if (!status || !status.version) return null;
  const v = status.version;
  const base = { progress: null, restart: false, tryAgain: false, whatsNew: hasNotes(status) };
  switch (status.state) {
    case "downloading":
      return {
        ...base,
        title: `Downloading Tovrin ${v}`,
        detail: "You can keep working.",
        progress: status.total ? { received: status.received, total: status.total } : null,
      };
    case "ready":
      return { ...base, title: `Tovrin ${v} is ready`, detail: "Your chats and files are kept.", restart: true };
    case "failed":
      return { ...base, title: `Tovrin ${v} did not download`, detail: "The download stopped.", tryAgain: true };
    default:
      return null;
  }
}

/** The notice a finished check gives, if any. */
export function checkNotice(status: UpdateStatus): { text: string; error: boolean } | null {
  if (status.state === "off") return { text: OFF_SENTENCE, error: false };
  if (status.state === "up_to_date") return { text: `Tovrin ${status.current_version} is the newest version.`, error: false };
  if (status.state === "failed" && !status.version) return { text: "Could not check for updates.", error: true };
  return null;
}

export const UPDATED_FROM_MS = 15_000;
export const updatedFromText = (previous: string, current: string) => `Tovrin updated from ${previous} to ${current}.`;
