// The staff screens in Household and the Workshop.
import { registerScreen } from "../lib/screens";
import { StaffFilesPage } from "./StaffFiles";
import { StaffPage } from "./StaffPage";

registerScreen("household", "staff", StaffPage);
registerScreen("workshop", "agents", StaffFilesPage);
