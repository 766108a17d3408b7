// The Console in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "console", lazyScreen(() => import("./ConsolePage").then((m) => m.ConsolePage)));
