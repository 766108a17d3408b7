// Workshop > Network.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "network", lazyScreen(() => import("./NetworkPage").then((m) => m.NetworkPage)));
