// The "Who lives here?" sheet Getting started opens: the household's people
// changed as the household changed them here, and the setup notes
// (Memory/household.md) brought up to date.

import { useState } from "react";
import { call, errorText } from "../lib/bridge";
import { REVEAL_LABEL } from "../files/logic";
import { Dialog } from "../lib/dialogs";
import { useHousehold } from "./context";
import { layout_name } from "../house/plan/layouts";
import { OWNER_ID, appendWhoLivesHere, householdNotes, localDate, membersAfterWhoForm, whoFormOfMembers, type WhoFormState } from "./setupText";
import { WhoForm } from "./WhoForm";

const NOTES_FILE = "Memory/household.md";

export const NOTES_TOO_LONG =
  `Your people are saved, but your notes from setup are too long for Tovrin to update. In Workshop > Memory files, choose household.md, then ${REVEAL_LABEL}, and add who lives here in another app.`;

export function WhoSheet(props: { close: () => void }) {
  const household = useHousehold();
  // The sheet opens with the household's members; its save changes only what
  // the household changed here.
  const [opened] = useState<WhoFormState>(() => whoFormOfMembers(household.members, household.appInfo?.user_name ?? null));
  const [form, setForm] = useState<WhoFormState>(opened);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    setError("");
    try {
      await household.saveMembers(membersAfterWhoForm(household.members, opened, form));
      household.setMember(OWNER_ID);
      let current: string | null = null;
      try {
        const [text, cut] = await call("tovrin_read_text", { rel: NOTES_FILE });
        if (cut) {
          setError(NOTES_TOO_LONG);
          setBusy(false);
          return;
        }
        current = text;
      } catch {
        current = null;
      }
      const profile = household.profile;
      const focus = Array.isArray(profile?.focus) ? (profile.focus as string[]) : [];
      const home = typeof profile?.home === "string" ? profile.home : null;
      const name = form.name.trim() || "Me";
      const date = localDate(new Date());
      const fresh = householdNotes(name, form.others, focus, form.about, layout_name(home), date);
      const starter = typeof profile?.starterHash === "string" ? profile.starterHash : null;
      await call("tovrin_write_text", {
        rel: NOTES_FILE,
        text: appendWhoLivesHere(current, starter, fresh, name, form.others, form.about, date),
      });
      if (profile) await household.saveProfile({ ...profile, household: true });
      props.close();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <Dialog title="Who lives here?" onClose={busy ? undefined : props.close} className="sheet-card">
      <div className="sheet-body">
        <WhoForm form={form} change={setForm} />
      </div>
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={props.close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void save()}>
          {busy ? "Writing…" : "Save"}
        </button>
      </div>
    </Dialog>
  );
}
