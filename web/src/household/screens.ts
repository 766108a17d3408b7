// The household's screens in the Workshop, and first-run setup.
import { lazyScreen } from "../lib/lazy";
import { registerOverlay, registerScreen } from "../lib/screens";

const members = () => import("./MembersPage");
registerScreen("workshop", "general", lazyScreen(() => import("../settings/SettingsPage").then((m) => m.SettingsPage)));
registerScreen("workshop", "members", lazyScreen(() => members().then((m) => m.MembersPage)));
registerScreen("workshop", "extensions", lazyScreen(() => members().then((m) => m.ExtensionsPage)));
registerOverlay("onboarding", lazyScreen(() => import("./Setup").then((m) => m.Setup)));
