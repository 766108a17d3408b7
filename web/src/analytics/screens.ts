// Analytics in the Workshop's household group (also reached from the household menu).
import { registerScreen } from "../lib/screens";
import { AnalyticsPage } from "./AnalyticsPage";

registerScreen("workshop", "analytics", AnalyticsPage);
