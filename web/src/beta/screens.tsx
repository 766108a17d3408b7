// The beta report screens: the two start-up questions and the legal sheet,
// each arriving with its own script.
import { onDemand } from "../lib/lazy";
import { lazyScreen } from "../lib/lazy";
import { registerOverlay } from "../lib/screens";
import { registerLegalSheet } from "../help/sheets";
import "./sending";

registerOverlay("beta", lazyScreen(() => import("./Question").then((m) => m.FirstRunQuestion)));
registerOverlay("terms", lazyScreen(() => import("./Question").then((m) => m.TermsNotice)));

const Sheet = onDemand(() => import("./legal").then((m) => m.LegalSheet), () => null);
registerLegalSheet("terms", (p) => <Sheet id="terms" onClose={p.onClose} />);
registerLegalSheet("privacy", (p) => <Sheet id="privacy" onClose={p.onClose} />);
