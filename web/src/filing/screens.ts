// The Filing screen's place in the Household.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("household", "filing", lazyScreen(() => import("./FilingPage").then((m) => m.FilingPage)));
