// Fills the Chat page's places that other parts of the page own: the model
// choice under the composer, the draft staff member card under an answer,
// and the header with the save button on recipe and pantry blocks.

import { registerChatSlot } from "../chat/slots";
import { ModelChooser } from "../engine/ModelChooser";
import { useHousehold } from "../household/context";
import { DraftCard } from "../staff/DraftCard";
import { asMember } from "../staff/logic";
import { CodeBlockHeader } from "../staff/SaveBlock";
import "../staff/staff.css";

function DraftUnderAnswer(props: { message: { content?: unknown; error?: unknown } }) {
  const m = props.message;
  if (m.error || typeof m.content !== "string" || m.content === "") return null;
  return <DraftCard reply={m.content} />;
}

function BlockHeader(props: { language: string | null; text: string; copy: (text: string) => void; copied?: boolean }) {
  const agent = useHousehold().activeAgent;
  return <CodeBlockHeader {...props} member={agent ? asMember(agent) : null} />;
}

registerChatSlot("model-choice", ModelChooser);
registerChatSlot("draft-staff", DraftUnderAnswer);
registerChatSlot("recipe-save", BlockHeader);
