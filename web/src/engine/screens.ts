// The engine screen in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "engine", lazyScreen(() => import("./EnginePage").then((m) => m.EnginePage)));
