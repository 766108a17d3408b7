// Settings > "Updates": the automatic-check toggle, what a check sends and
// how the last one went, the version, and "Check Now".

import { useHousehold } from "../household/context";
import { useSettings } from "../settings/context";
import { useUpdates } from "./context";
import { isOff } from "./logic";
import { settingsText, versionLine } from "./settingsText";

export function UpdatesSection() {
  const { settings, saveSettings } = useSettings();
  const { appInfo } = useHousehold();
  const { status, checking, check } = useUpdates();
  if (!settings) return null;
  const off = isOff(status);
  const busyState = status?.state === "checking" || status?.state === "downloading";
  return (
    <section className="section help-section" aria-labelledby="set-updates" data-updates="">
      <h2 className="section-title" id="set-updates">
        Updates
      </h2>
      <label className="toggle-row">
        <input
          type="checkbox"
          checked={settings.check_updates && !off}
          disabled={off}
          onChange={(e) => void saveSettings({ ...settings, check_updates: e.target.checked })}
        />
        Check for updates automatically
      </label>
      <p className="hint" data-updates-text="">
        {settingsText(status, settings.check_updates)}
      </p>
      <p data-updates-version="">{versionLine(status, appInfo?.version)}</p>
      <button type="button" className="button" disabled={off || checking || busyState} onClick={() => void check()}>
        Check Now
      </button>
    </section>
  );
}
