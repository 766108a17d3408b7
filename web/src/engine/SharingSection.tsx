// Sharing the AI: a fixed address on this computer for other apps, sharing
// on the home network, and the key they need. A part of the Network page,
// saved with the settings draft it is given.

import { useState } from "react";
import { call } from "../lib/bridge";
import type { Settings } from "../lib/types";

export function SharingSection(props: {
  draft: Settings;
  change: (patch: Partial<Settings>) => void;
  /** This computer's local address as the Network page reads it. */
  address?: string | null;
  /** The Network page's Copy Key button. */
  copyKey?: React.ReactNode;
}) {
  const { draft, change } = props;
  const either = draft.server_enabled || draft.lan_enabled;
  // The key is a secret: masked until the household asks to see it.
  const [keyShown, setKeyShown] = useState(false);
  return (
    <section className="section" aria-labelledby="sharing-ai" data-sharing="">
      <h2 className="section-title" id="sharing-ai">
        Sharing the AI
      </h2>
      <label className="toggle-row">
        <input type="checkbox" checked={draft.server_enabled} onChange={(e) => change({ server_enabled: e.target.checked })} />
        Keep the AI at a fixed address on this computer
      </label>
      <p className="hint">
        Other apps on this computer can use it at http://127.0.0.1:{draft.server_port}/v1, in the OpenAI format. They need
        the key below.
      </p>
      <label className="toggle-row">
        <input type="checkbox" checked={draft.lan_enabled} onChange={(e) => change({ lan_enabled: e.target.checked })} />
        Share the AI on my home network
      </label>
      <p className="hint">
        Other devices on the same network can use this computer's AI at http://{props.address || "<this-computer-ip>"}:
        {draft.server_port}/v1 with the key below.
      </p>
      {either ? (
        <div className="key-box">
          <label htmlFor="sharing-key">Key for this computer's AI</label>
          <div className="button-row">
            <input
              id="sharing-key"
              className="field mono"
              type={keyShown ? "text" : "password"}
              autoComplete="off"
              readOnly
              value={draft.api_key}
            />
            <button type="button" className="button" aria-pressed={keyShown} onClick={() => setKeyShown((s) => !s)}>
              {keyShown ? "Hide" : "Show"}
            </button>
            <button
              type="button"
              className="button"
              onClick={() =>
                void call("generate_api_key")
                  .then((key) => change({ api_key: key }))
                  .catch(() => undefined)
              }
            >
              New Key
            </button>
            {props.copyKey}
          </div>
          <p className="hint">Paste it where the other app asks for a key. Tovrin uses it for you.</p>
          <p className="hint">A new key replaces the old one when you save.</p>
          {draft.lan_enabled ? (
            <p className="hint">Requests and answers are not encrypted on the network. The Network page does not list requests from other devices.</p>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
