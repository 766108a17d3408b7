// The Console in the Workshop.
import { registerScreen } from "../shell/screens";
import { ConsolePage } from "./ConsolePage";

registerScreen("workshop", "console", ConsolePage);
