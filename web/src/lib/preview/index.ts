// Loads every group of preview branches with the preview frame.
import "./shell";
import "./engine";
import "./chat";
import "./household";
import "./staff";
import "./memory";

export { previewCall, previewListen, emit } from "./backend";
