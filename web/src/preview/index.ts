// Loads every group of preview branches with the preview frame.
import "./shell";
import "./engine";
import "./chat";
import "./conversations";
import "./attachments";
import "./household";
import "./house";
import "./staff";
import "./memory";
import "./routines";
import "./inbox";
import "./diagnostics";
import "./calendar";
import "./devices";
import "./updates";
import "./network";
import "./beta";
import "./tools";
import "./houseScan";

export { previewCall, previewListen, emit } from "./backend";
