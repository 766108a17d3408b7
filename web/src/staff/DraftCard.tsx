// The card under a Builder reply that holds a drafted staff member.

import { useEffect, useState } from "react";
import { call, errorText, showError } from "../lib/bridge";
import { useHousehold } from "../household/context";
import { refreshStaff, useTalkTo } from "./commands";
import { asMember, findAgentDraft, folderDisplayName, type Member } from "./logic";

export function DraftCard(props: { reply: string }) {
  const household = useHousehold();
  const talk = useTalkTo();
  const draft = findAgentDraft(props.reply);
  const [member, setMember] = useState<Member | null>(null);
  const [refusal, setRefusal] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!draft) return;
    let live = true;
    setMember(null);
    setRefusal("");
    call("draft_agent", { agentMd: draft })
      .then((m) => live && setMember(asMember(m)))
      .catch((err) => live && setRefusal(errorText(err)));
    return () => {
      live = false;
    };
  }, [draft]);
  if (!draft) return null;
  if (refusal) {
    return (
      <p className="error-line draft-refused" role="alert">
        {refusal}
      </p>
    );
  }
  if (!member) return null;
  const add = async () => {
    setBusy(true);
    try {
      const made = await call("create_agent", { agentMd: draft });
      const list = await refreshStaff(household);
      talk(list.find((m) => m.id === made.id) ?? made);
    } catch (err) {
      showError(err, "Staff member not added");
    }
    setBusy(false);
  };
  return (
    <div className="card draft-card" data-draft-card="">
      <h3 className="staff-name">
        {member.name} <span className="badge-label">Draft staff member</span>
      </h3>
      <p>{member.description}</p>
      {member.folders.length > 0 ? <p className="staff-folders">reads {member.folders.map(folderDisplayName).join(", ")}</p> : null}
      <details>
        <summary>Read the full instructions</summary>
        <pre className="draft-text">{draft}</pre>
      </details>
      <button type="button" className="button primary" disabled={busy} onClick={() => void add()}>
        Add This Staff Member
      </button>
    </div>
  );
}
