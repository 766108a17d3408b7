// The engine and model screens in the Workshop.
import { registerScreen } from "../lib/screens";
import { ModelsPage } from "../models/ModelsPage";
import { EnginePage } from "./EnginePage";
import { NetworkPage } from "./NetworkPage";

registerScreen("workshop", "models", ModelsPage);
registerScreen("workshop", "engine", EnginePage);
registerScreen("workshop", "network", NetworkPage);
