// The one "reports are being sent" sentence that the chat hero, Setup's
// welcome and Settings' About show while daily reports go out.

import { useEffect, useState } from "react";
import { call } from "../lib/bridge";
import { onDemand } from "../lib/lazy";
import { registerChatSlot } from "../lib/chatSlots";
import { betaSending } from "./logic";

// The sentence itself comes with the page's texts, fetched once reports are being sent.
const Sentence = onDemand(() => import("./sendingText").then((m) => m.BetaSendingSentence), () => null);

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
  return sending ? <Sentence inline={props.inline} /> : null;
}

registerChatSlot("hero-beta", () => <BetaSendingLine />);
