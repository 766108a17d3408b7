// Whether Getting started shows, and which of its parts the household dismissed,
// read from the setup profile: shared by the sidebar footer and the list itself.

import type { SetupProfile } from "../lib/types";

export const dismissedParts = (profile: SetupProfile | null | undefined): string[] =>
  Array.isArray(profile?.dismissed) ? (profile.dismissed as string[]) : [];

/** Setup is done with the guide asked for, and the list was not dismissed. */
export const gettingStartedWanted = (profile: SetupProfile | null | undefined): boolean =>
  !!profile && profile.done === true && profile.guide === true && !dismissedParts(profile).includes("getting-started");
