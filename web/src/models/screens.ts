// The models screen in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "models", lazyScreen(() => import("./ModelsPage").then((m) => m.ModelsPage)));
