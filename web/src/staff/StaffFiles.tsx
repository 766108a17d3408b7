// Workshop > Staff files: every staff member's AGENT.md, to read, edit or delete.

import { useEffect, useState } from "react";
import { call, errorText, showError } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { confirmDialog } from "../lib/notices";
import { useHousehold } from "../household/context";
import { StaffAvatar } from "./Avatar";
import { refreshStaff, useTalkTo } from "./commands";
import { asMember, type Member } from "./logic";
import "./staff.css";

function AgentFileEditor(props: { member: Member; saved: () => void }) {
  const rel = `Agents/${props.member.id}/AGENT.md`;
  const [base, setBase] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  useEffect(() => {
    let live = true;
    setBase(null);
    setNote(null);
    call("tovrin_read_text", { rel })
      .then(([t]) => {
        if (!live) return;
        setBase(t);
        setText(t);
      })
      .catch((err) => live && setNote({ text: errorText(err), error: true }));
    return () => {
      live = false;
    };
  }, [rel]);
  const save = async () => {
    try {
      await call("tovrin_write_text", { rel, text, base });
      setBase(text);
      setNote({ text: "Saved.", error: false });
      props.saved();
    } catch (err) {
      setNote({ text: errorText(err), error: true });
    }
  };
  return (
    <div className="agent-editor">
      <textarea
        className="field file-text"
        aria-label={rel}
        value={text}
        disabled={base === null}
        rows={18}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
      />
      <p className="section-note">If the top of the file is broken, this staff member is hidden until you fix it.</p>
      <div className="dialog-buttons">
        <button type="button" className="button primary" disabled={base === null || text === base} onClick={() => void save()}>
          Save
        </button>
      </div>
      {note ? (
        <p className={note.error ? "error-line" : "section-note"} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      ) : null}
    </div>
  );
}

export function StaffFilesPage() {
  const household = useHousehold();
  const talk = useTalkTo();
  const members = household.agents.map(asMember);
  const [selected, setSelected] = useState<string | null>(null);
  const current = members.find((m) => m.id === selected) ?? members[0] ?? null;
  const builder = members.find((m) => m.id === "builder");
  const refresh = () => void refreshStaff(household).catch(() => undefined);
  useEffect(refresh, []); // eslint-disable-line react-hooks/exhaustive-deps

  const remove = async (m: Member) => {
    const yes = await confirmDialog({
      title: "Delete this staff member?",
      message: `Tovrin will delete ${m.name} and its file. Its data folder stays. A copy of the file is kept in ~/Library/Application Support/Tovrin/history. A built-in staff member comes back the next time Tovrin opens, without your edits.`,
      action: `Delete ${m.name}`,
      destructive: true,
    });
    if (!yes) return;
    try {
      await call("tovrin_delete", { rel: `Agents/${m.id}` });
    } catch (err) {
      showError(err, "Staff member not deleted");
    }
    refresh();
  };

  return (
    <div className="page-body staff-files-page">
      <PageHeader title="Staff files" sub="Each staff member is a file you can read and edit." />
      <p className="section-note">
        The top of each file names the staff member and lists the folders they may read, all inside your Tovrin folder. The rest is their
        instructions. Built-in staff come back the next time Tovrin opens if you delete them, without your edits. Tovrin keeps a copy of the file
        you deleted.
      </p>
      {members.length === 0 ? (
        <p className="section-note">No staff found.</p>
      ) : (
        <div className="staff-files">
          <nav aria-label="Staff" className="staff-files-list">
            <h2 className="section-title">Staff</h2>
            <ul>
              {members.map((m) => (
                <li key={m.id}>
                  <button type="button" className="link-button" aria-current={current?.id === m.id} onClick={() => setSelected(m.id)}>
                    <StaffAvatar member={m} size={20} /> {m.name}
                  </button>
                </li>
              ))}
            </ul>
            {builder ? (
              <button type="button" className="button" onClick={() => talk(builder)}>
                Draft a Staff Member
              </button>
            ) : null}
          </nav>
          {current ? (
            <section className="staff-file" aria-label={current.name}>
              <h2 className="section-title">
                <StaffAvatar member={current} /> {current.name}
              </h2>
              <p className="section-note">{`~/Tovrin/Agents/${current.id}/AGENT.md`}</p>
              <button type="button" className="button destructive" onClick={() => void remove(current)}>
                Delete Staff Member
              </button>
              <AgentFileEditor key={current.id} member={current} saved={refresh} />
            </section>
          ) : null}
        </div>
      )}
    </div>
  );
}
