// Fills the Artifacts page's "house-export" slot with the house page export.
import { HouseExportCard } from "../house/export/ExportCard";
import { registerFilesSlot } from "./slots";

registerFilesSlot("house-export", HouseExportCard);
