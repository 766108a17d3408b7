// Analytics in the Workshop's household group (also reached from the household menu).
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "analytics", lazyScreen(() => import("./AnalyticsPage").then((m) => m.AnalyticsPage)));
