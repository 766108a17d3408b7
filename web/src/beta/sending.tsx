// The one "reports are being sent" sentence that the chat hero, Setup's
// welcome and Settings' About show while daily reports go out.

import { useEffect, useState } from "react";
import { call } from "../lib/bridge";
import { PRIVACY } from "../lib/texts";
import { registerChatSlot } from "../chat/slots";
import { betaSending } from "./logic";

/** Whether reports are being sent, asked once when the screen opens. */
export function useBetaSending(): boolean {
  const [sending, setSending] = useState(false);
  useEffect(() => {
    let live = true;
    call("beta_state").then(
      (s) => live && setSending(betaSending(s)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return sending;
}

/** The sentence, or nothing; `inline` draws it as text inside a paragraph. */
export function BetaSendingLine(props: { inline?: boolean }) {
  const sending = useBetaSending();
  if (!sending) return null;
  return props.inline ? <span data-beta-sending="">{` ${PRIVACY.beta}`}</span> : <p data-beta-sending="">{PRIVACY.beta}</p>;
}

registerChatSlot("hero-beta", () => <BetaSendingLine />);
