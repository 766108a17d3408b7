// Workshop > Network, for now holding the section for sharing the AI with
// its own settings draft and save row.

import { PageHeader, SaveRow, useSettingsDraft } from "../lib/frame";
import { notify } from "../lib/notices";
import type { Settings } from "../lib/types";
import { useSettings } from "../settings/context";
import { useShell } from "../lib/context";
import { SharingSection } from "./SharingSection";

export function NetworkPage() {
  const settingsCtx = useSettings();
  const { copyText } = useShell();
  const { draft, setDraft, note, save, dirty } = useSettingsDraft(settingsCtx);
  const change = (patch: Partial<Settings>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  return (
    <div className="page-body network-page">
      <PageHeader title="Network" sub="What Tovrin is connected to, and who can use its AI." />
      {draft ? (
        <>
          <SharingSection
            draft={draft}
            change={change}
            copyKey={
              <button
                type="button"
                className="button"
                onClick={() =>
                  void copyText(draft.api_key).then((ok) => notify(ok ? "Key copied." : "The key was not copied."))
                }
              >
                Copy Key
              </button>
            }
          />
          <SaveRow note={note} dirty={dirty} onSave={() => void save()} />
        </>
      ) : null}
    </div>
  );
}
