// The Chat page's places under an answer that the staff screens fill: the
// draft staff member card and the save header of recipe and pantry blocks.

import { useHousehold } from "../household/context";
import { DraftCard } from "../staff/DraftCard";
import { asMember } from "../staff/logic";
import { CodeBlockHeader } from "../staff/SaveBlock";

export function DraftUnderAnswer(props: { message: { content?: unknown; error?: unknown } }) {
  const m = props.message;
  if (m.error || typeof m.content !== "string" || m.content === "") return null;
  return <DraftCard reply={m.content} />;
}

export function BlockHeader(props: { language: string | null; text: string; copy: (text: string) => void; copied?: boolean }) {
  const agent = useHousehold().activeAgent;
  return <CodeBlockHeader {...props} member={agent ? asMember(agent) : null} />;
}
