// What the Settings section says of updates for an update status: the
// text under the toggle and the version line.

import { isOff, OFF_SENTENCE, type UpdateStatus } from "./logic";

/** The text under the Settings toggle: up to three sentences. */
export function settingsText(status: UpdateStatus | null, checkUpdates: boolean): string {
  if (!status || isOff(status)) return OFF_SENTENCE;
  const host = status.feed_host ?? "the update host";
  const cadence =
    status.channel === "beta" ? "a minute after it opens, then every hour" : "a minute after it opens, then every six hours";
  const first = checkUpdates
    ? `Tovrin checks ${host} ${cadence}.`
    : `Automatic checks are off. Check for Updates in the Tovrin menu still asks ${host}.`;
  const second =
    "The update server sees this computer's internet address, as any website does. Tovrin sends nothing about your chats or your household with it.";
  return [first, second, stateSentence(status)].filter((s) => s !== "").join(" ");
}

function stateSentence(s: UpdateStatus): string {
  switch (s.state) {
    case "checking":
      return "Checking now.";
    case "up_to_date":
      return `Tovrin ${s.current_version} is the newest version.`;
    case "downloading":
      return `Downloading Tovrin ${s.version ?? ""}.`;
    case "ready":
      return `Tovrin ${s.version ?? ""} is downloaded and ready to install.`;
    case "failed":
      return `The last check did not finish. ${s.error ?? "No reason was given."}`;
    default:
      return "";
  }
}

/** The version line of the Settings section. */
export function versionLine(status: UpdateStatus | null, appVersion: string | null | undefined): string {
  const version = status?.current_version ?? appVersion ?? "";
  return `Tovrin ${version}${status?.channel === "beta" ? ", beta" : ""}`;
}
