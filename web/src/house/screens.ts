// The House screen, fetched (with three.js behind its stage) the first time it opens.

import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("household", "house", lazyScreen(() => import("./page/HousePage").then((m) => m.HousePage)));
