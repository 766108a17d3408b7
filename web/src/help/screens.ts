// Help's screens in the Workshop.
import { registerScreen } from "../lib/screens";
import { HelpPage, WhatsNewPage } from "./HelpPage";

registerScreen("workshop", "help", HelpPage);
registerScreen("workshop", "changelog", WhatsNewPage);
