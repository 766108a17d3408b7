// Workshop > Members: the people who share this computer and the staff each sees.
// Extensions: the ways to add to what Tovrin can do.

import { useState } from "react";
import { call } from "../lib/bridge";
import { Badge, PageHeader } from "../lib/frame";
import { confirmDialog, notify } from "../lib/notices";
import type { HouseholdMember, StaffMember } from "../lib/types";
import { useNavigation } from "../lib/context";
import { LookDialog } from "../staff/LookDialog";
import { useHousehold } from "./context";
import { BUILDER_ID } from "./panel";
import { uniqueMemberId } from "./setupText";

export const MAKER_SITE = "https://tovrin.app";

/** "Sidebar shows …" for a member. */
export function sidebarShowsLine(member: HouseholdMember, agents: StaffMember[]): string {
  if (member.agents === null) return "Sidebar shows all staff";
  if (member.agents.length === 0) return "Sidebar shows no staff";
  return `Sidebar shows ${member.agents.map((id) => agents.find((a) => a.id === id)?.name ?? id).join(", ")}`;
}

function Editor(props: {
  draft: HouseholdMember;
  isNew: boolean;
  canRemove: boolean;
  agents: StaffMember[];
  save: (m: HouseholdMember) => void;
  remove: () => void;
  cancel: () => void;
}) {
  const [m, setM] = useState(props.draft);
  const chips = props.agents.filter((a) => a.id !== BUILDER_ID);
  return (
    <form
      className="member-editor card"
      aria-label={props.isNew ? "New member" : `Edit ${props.draft.name}`}
      onSubmit={(e) => {
        e.preventDefault();
        if (m.name.trim() !== "") props.save(m);
      }}
    >
      <input className="field" placeholder="Name" aria-label="Member name" value={m.name} autoFocus onChange={(e) => setM({ ...m, name: e.target.value })} />
      <select className="field" aria-label="Member role" value={m.role} onChange={(e) => setM({ ...m, role: e.target.value as "adult" | "kid" })}>
        <option value="adult">Adult</option>
        <option value="kid">Kid</option>
      </select>
      <fieldset className="member-staff">
        <legend>Staff this member sees</legend>
        <label className="switch-row">
          <input
            type="checkbox"
            role="switch"
            checked={m.agents === null}
            onChange={(e) => setM({ ...m, agents: e.target.checked ? null : chips.map((a) => a.id) })}
          />
          all staff
        </label>
        {m.agents !== null ? (
          <div className="chips">
            {chips.map((a) => (
              <label key={a.id} className="chip">
                <input
                  type="checkbox"
                  checked={m.agents!.includes(a.id)}
                  onChange={(e) =>
                    setM({
                      ...m,
                      agents: e.target.checked ? [...m.agents!, a.id] : m.agents!.filter((x) => x !== a.id),
                    })
                  }
                />
                {a.name}
              </label>
            ))}
          </div>
        ) : null}
      </fieldset>
      <div className="button-row">
        <button type="submit" className="button primary" disabled={m.name.trim() === ""}>
          Save
        </button>
        <button type="button" className="button" onClick={props.cancel}>
          Cancel
        </button>
        {!props.isNew && props.canRemove ? (
          <button type="button" className="button danger" onClick={props.remove}>
            Remove
          </button>
        ) : null}
      </div>
    </form>
  );
}

export function MembersPage() {
  const { members, member, setMember, saveMembers, agents } = useHousehold();
  const [editing, setEditing] = useState<{ draft: HouseholdMember; isNew: boolean } | null>(null);
  const [badgeFor, setBadgeFor] = useState<HouseholdMember | null>(null);

  /** Writes a new list and offers to put the old one back. */
  const write = (next: HouseholdMember[], text: string, undoName: string) => {
    const before = members;
    saveMembers(next).then(
      () =>
        notify(text, {
          // One member change at a time can be undone: a newer one replaces the notice.
          key: "member-change",
          action: { label: "Undo", undo: true, undoName, run: () => void saveMembers(before).catch(() => undefined) },
        }),
      () => undefined,
    );
  };

  const save = (m: HouseholdMember) => {
    const isNew = editing?.isNew ?? false;
    setEditing(null);
    write([...members.filter((x) => x.id !== m.id), m], isNew ? `${m.name} was added.` : `${m.name} was saved.`, isNew ? "Add Member" : "Edit Member");
  };
  const remove = async (m: HouseholdMember) => {
    const ok = await confirmDialog({
      title: "Remove this member?",
      message: `Tovrin will remove ${m.name}'s profile from this computer. Chats already saved are kept.`,
      action: `Remove ${m.name}`,
      destructive: true,
    });
    if (!ok) return;
    setEditing(null);
    write(members.filter((x) => x.id !== m.id), `${m.name} was removed.`, "Remove Member");
  };

  return (
    <div className="page-body members-page">
      <PageHeader title="Members" sub="One profile for each person who shares this computer." />
      <p className="section-note">
        A profile only changes which staff this member sees in the Household panel. Nothing is locked, and Adult and Kid
        do not limit anything. Anyone using this computer can switch profiles in the bottom-left menu.
      </p>
      <button
        type="button"
        className="button"
        onClick={() =>
          setEditing({
            draft: { id: uniqueMemberId(`m-${Date.now().toString(36)}`, members.map((x) => x.id)), name: "", role: "adult", agents: null },
            isNew: true,
          })
        }
      >
        + Add Member
      </button>
      {editing?.isNew ? (
        <Editor key={editing.draft.id} draft={editing.draft} isNew canRemove={false} agents={agents} save={save} remove={() => undefined} cancel={() => setEditing(null)} />
      ) : null}
      <ul className="member-cards">
        {members.map((m) => (
          <li key={m.id} className="member-card card" data-member={m.id}>
            {editing && !editing.isNew && editing.draft.id === m.id ? (
              <Editor
                draft={editing.draft}
                isNew={false}
                canRemove={members.length > 1}
                agents={agents}
                save={save}
                remove={() => void remove(m)}
                cancel={() => setEditing(null)}
              />
            ) : (
              <div className="member-row">
                <button
                  type="button"
                  className="badge-button"
                  title={`Change ${m.name}'s badge`}
                  aria-label={`Change ${m.name}'s badge colour and letters`}
                  onClick={() => setBadgeFor(m)}
                >
                  <Badge name={m.name} size={40} color={m.color} initials={m.initials} />
                </button>
                <div className="member-text">
                  <span className="member-name">{m.name}</span>
                  {m.id === member?.id ? <span className="tag">Current</span> : null}
                  <span className="member-role">{m.role === "kid" ? "Kid" : "Adult"}</span>
                  <span className="member-sees">{sidebarShowsLine(m, agents)}</span>
                </div>
                <div className="button-row">
                  {m.id !== member?.id ? (
                    <button type="button" className="button" onClick={() => setMember(m.id)}>
                      Switch To
                    </button>
                  ) : null}
                  <button type="button" className="button" onClick={() => setEditing({ draft: structuredClone(m), isNew: false })}>
                    Edit
                  </button>
                </div>
              </div>
            )}
          </li>
        ))}
      </ul>
      {badgeFor ? (
        <LookDialog
          name={badgeFor.name}
          color={badgeFor.color}
          initials={badgeFor.initials}
          close={() => setBadgeFor(null)}
          save={async (look) => {
            const { color: _c, initials: _i, ...rest } = badgeFor;
            const next: HouseholdMember = { ...rest, ...(look.color ? { color: look.color } : {}), ...(look.initials ? { initials: look.initials } : {}) };
            await saveMembers(members.map((x) => (x.id === badgeFor.id ? next : x)));
          }}
        />
      ) : null}
    </div>
  );
}

export function ExtensionsPage() {
  const nav = useNavigation();
  const go = (section: string) => {
    nav.setWorkshopSection(section);
    nav.setPage("workshop");
  };
  const rows: [string, string, string, string][] = [
    [
      "Tools",
      "Let the AI use tools. A tool you turn on can reach its own service. Tovrin says so where you turn it on, and a tool that reaches outside this computer always asks first.",
      "Set Up",
      "tools",
    ],
    ["Another computer's AI", "Use an AI that runs on another computer in your home, such as Ollama, LM Studio or vLLM.", "Connect", "engine"],
    ["Models from Hugging Face", "Search, download or import models. They are plain files you can use in other apps.", "Browse", "models"],
  ];
  return (
    <div className="page-body extensions-page">
      <PageHeader title="Extensions" sub="Ways to add to what Tovrin can do." />
      <section className="section help-section" aria-labelledby="ext-now">
        <h2 className="section-title" id="ext-now">
          Available now
        </h2>
        {rows.map(([title, text, button, section]) => (
          <div key={title} className="card ext-card">
            <div>
              <h3>{title}</h3>
              <p>{text}</p>
            </div>
            <button type="button" className="button" onClick={() => go(section)}>
              {button}
            </button>
          </div>
        ))}
      </section>
      <section className="section help-section" aria-labelledby="ext-coming">
        <h2 className="section-title" id="ext-coming">
          Coming
        </h2>
        <div className="card ext-card">
          <div>
            <h3>
              Tovrin Hub <span className="tag">Hardware</span>
            </h3>
            <p>The always-on version for the whole home: your router, your storage and your AI in one quiet box.</p>
          </div>
          <button type="button" className="button" onClick={() => call("open_external", { url: MAKER_SITE }).catch(() => undefined)}>
            Learn More
          </button>
        </div>
      </section>
    </div>
  );
}
