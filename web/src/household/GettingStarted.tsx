// Getting started in the sidebar footer, while setup asked for the guide and
// the household has not dismissed it: the list comes with its own script.

import { onDemand } from "../lib/lazy";
import { useHousehold } from "./context";
import { gettingStartedWanted } from "./gettingStartedRules";

const List = onDemand(() => import("./GettingStartedList").then((m) => m.GettingStartedList), () => null);

export function GettingStarted() {
  const { profile } = useHousehold();
  return gettingStartedWanted(profile) ? <List /> : null;
}
