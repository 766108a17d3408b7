// Help's screens in the Workshop.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

const help = () => import("./HelpPage");
registerScreen("workshop", "help", lazyScreen(() => help().then((m) => m.HelpPage)));
registerScreen("workshop", "changelog", lazyScreen(() => help().then((m) => m.WhatsNewPage)));
