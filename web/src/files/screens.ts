// The file screens in the Workshop and Household.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

registerScreen("workshop", "artifacts", lazyScreen(() => import("./ArtifactsPage").then((m) => m.ArtifactsPage)));
registerScreen("household", "folders", lazyScreen(() => import("./FolderTrees").then((m) => m.FoldersPage)));
