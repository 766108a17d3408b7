// The Routines screen in the Workshop.
import { registerScreen } from "../lib/screens";
import { RoutinesPage } from "./RoutinesPage";

registerScreen("workshop", "routines", RoutinesPage);
