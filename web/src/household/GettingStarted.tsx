// Getting started in the sidebar footer, while setup asked for the guide and
// the household has not dismissed it: the list comes with its own script.

import type { SetupProfile } from "../lib/types";
import { onDemand } from "../lib/lazy";
import { useHousehold } from "./context";

export const dismissedParts = (profile: SetupProfile | null | undefined): string[] =>
  Array.isArray(profile?.dismissed) ? (profile.dismissed as string[]) : [];

/** Setup is done with the guide asked for, and the list was not dismissed. */
export const gettingStartedWanted = (profile: SetupProfile | null | undefined): boolean =>
  !!profile && profile.done === true && profile.guide === true && !dismissedParts(profile).includes("getting-started");

const List = onDemand(() => import("./GettingStartedList").then((m) => m.GettingStartedList), () => null);

export function GettingStarted() {
  const { profile } = useHousehold();
  return gettingStartedWanted(profile) ? <List /> : null;
}
