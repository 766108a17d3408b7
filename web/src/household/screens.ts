// The household's screens in the Workshop.
import { registerScreen } from "../lib/screens";
import { SettingsPage } from "../settings/SettingsPage";
import { ExtensionsPage, MembersPage } from "./MembersPage";

registerScreen("workshop", "general", SettingsPage);
registerScreen("workshop", "members", MembersPage);
registerScreen("workshop", "extensions", ExtensionsPage);
import { registerOverlay } from "../lib/screens";
import { Setup } from "./Setup";

registerOverlay("onboarding", Setup);
