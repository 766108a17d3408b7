// The Filing screen's place in the Household.
import { registerScreen } from "../shell/screens";
import { FilingPage } from "./FilingPage";

registerScreen("household", "filing", FilingPage);
