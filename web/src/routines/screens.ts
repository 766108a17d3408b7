// The Routines screen in the Workshop.
import { registerScreen } from "../shell/screens";
import { RoutinesPage } from "./RoutinesPage";

registerScreen("workshop", "routines", RoutinesPage);
