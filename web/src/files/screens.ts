// The file screens in the Workshop and Household.
import { registerScreen } from "../shell/screens";
import { ArtifactsPage } from "./ArtifactsPage";

registerScreen("workshop", "artifacts", ArtifactsPage);
