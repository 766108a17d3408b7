// The file screens in the Workshop and Household.
import { lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

// The house page export fills its slot before the page first draws.
registerScreen("workshop", "artifacts", lazyScreen(() => Promise.all([import("./ArtifactsPage"), import("./houseExport")]).then(([m]) => m.ArtifactsPage)));
registerScreen("household", "folders", lazyScreen(() => import("./FolderTrees").then((m) => m.FoldersPage)));
