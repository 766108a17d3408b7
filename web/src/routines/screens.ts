// The Routines screen in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "routines", lazyScreen(() => import("./RoutinesPage").then((m) => m.RoutinesPage)));
