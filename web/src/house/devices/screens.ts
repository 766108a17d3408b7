// The Devices screen, fetched the first time it opens.

import { lazyScreen } from "../../lib/lazy";
import { registerScreen } from "../../lib/screens";

registerScreen("household", "devices", lazyScreen(() => import("./DevicesPage").then((m) => m.DevicesPage)));
