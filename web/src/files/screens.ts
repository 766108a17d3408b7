// The file screens in the Workshop and Household.
import { registerScreen } from "../lib/screens";
import { ArtifactsPage } from "./ArtifactsPage";
import { FoldersPage } from "./FolderTrees";

registerScreen("workshop", "artifacts", ArtifactsPage);
registerScreen("household", "folders", FoldersPage);
