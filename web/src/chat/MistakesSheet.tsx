// The sheet behind "Learn more" under the composer: what the AI can get wrong.

import { Dialog } from "../lib/dialogs";

export function MistakesSheet(props: { onClose: () => void }) {
  return (
    <Dialog title="AI can make mistakes" onClose={props.onClose}>
      <p>Tovrin is an AI assistant. Most of the time it helps. Sometimes it makes mistakes.</p>
      <p>Tovrin can:</p>
      <ul>
        <li>misunderstand what you meant</li>
        <li>sound very sure when it is wrong</li>
        <li>mix up similar names or dates</li>
        <li>say it did something it did not do</li>
      </ul>
      <p>For anything that matters, like health, money, safety or legal questions, check the answer yourself or ask a professional.</p>
      <p>
        Tovrin asks before a tool reaches outside this computer or changes your files. You can let a low-risk tool run without asking. Read each
        card before you answer. Afterwards, check that it did what you meant.
      </p>
      <p>You are always in charge. If something looks wrong, tell Tovrin or turn that tool off.</p>
      <div className="button-row">
        <button type="button" className="button primary" onClick={props.onClose}>
          Got It
        </button>
      </div>
    </Dialog>
  );
}
