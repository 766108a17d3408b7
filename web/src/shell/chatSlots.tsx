// Fills the Chat page's places that other parts of the page own: the model
// choice under the composer, the draft staff member card under an answer,
// and the header with the save button on recipe and pantry blocks (these
// two arrive with a script of their own when the first answer is drawn).

import { registerChatSlot } from "../lib/chatSlots";
import { ModelChooser } from "../engine/ModelChooser";
import { onDemand } from "../lib/lazy";
import "../staff/staff.css";

const nothing = () => null;
const DraftUnderAnswer = onDemand(() => import("./answerSlots").then((m) => m.DraftUnderAnswer), nothing);
const BlockHeader = onDemand(() => import("./answerSlots").then((m) => m.BlockHeader), nothing);

registerChatSlot("model-choice", ModelChooser);
registerChatSlot("draft-staff", DraftUnderAnswer);
registerChatSlot("recipe-save", BlockHeader);
