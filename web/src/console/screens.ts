// The Console in the Workshop.
import { registerScreen } from "../lib/screens";
import { ConsolePage } from "./ConsolePage";

registerScreen("workshop", "console", ConsolePage);
