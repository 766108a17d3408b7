// The engine and model screens in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "models", lazyScreen(() => import("../models/ModelsPage").then((m) => m.ModelsPage)));
registerScreen("workshop", "engine", lazyScreen(() => import("./EnginePage").then((m) => m.EnginePage)));
