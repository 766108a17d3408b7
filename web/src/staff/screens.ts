// The staff screens in Household and the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("household", "staff", lazyScreen(() => import("./StaffPage").then((m) => m.StaffPage)));
registerScreen("workshop", "agents", lazyScreen(() => import("./StaffFiles").then((m) => m.StaffFilesPage)));
