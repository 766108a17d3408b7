// The Filing screen's place in the Household.
import { registerScreen } from "../lib/screens";
import { FilingPage } from "./FilingPage";

registerScreen("household", "filing", FilingPage);
