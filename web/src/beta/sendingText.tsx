// The "reports are being sent" sentence, as text inside a paragraph or as one of its own.

import { PRIVACY } from "../lib/texts";

export function BetaSendingSentence(props: { inline?: boolean }) {
  return props.inline ? <span data-beta-sending="">{` ${PRIVACY.beta}`}</span> : <p data-beta-sending="">{PRIVACY.beta}</p>;
}
