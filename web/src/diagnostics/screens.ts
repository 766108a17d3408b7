// Workshop > Diagnostics, the memory section of Workshop > Engine, the
// System view's two widgets and the two support mails. Each part arrives
// with a script of its own when first drawn or used.
import { registerEngineSlot } from "../engine/slots";
import { openBugReport, setBugReportOpener } from "../help/bugReport";
import { setSuggestionOpener } from "../household/HouseholdMenu";
import { registerPanelWidget } from "../household/panel";
import { subscribe } from "../lib/bridge";
import { onDemand, lazyScreen } from "../lib/lazy";
import { registerScreen } from "../lib/screens";

const nothing = () => null;

registerScreen("workshop", "diagnostics", lazyScreen(() => import("./DiagnosticsPage").then((m) => m.DiagnosticsPage)));
registerEngineSlot("memory", onDemand(() => import("./MemoryPanel").then((m) => m.MemoryPanel), nothing));
registerPanelWidget({
  id: "engine",
  title: "Engine",
  component: onDemand(() => import("./EngineWidget").then((m) => m.EngineWidget), nothing),
});
registerPanelWidget({
  id: "memory",
  title: "Computer memory",
  component: onDemand(() => import("./MemoryWidget").then((m) => m.MemoryWidget), nothing),
});
setBugReportOpener(() => void import("./mails").then((m) => m.openBugReportDraft()));
setSuggestionOpener(() => void import("./mails").then((m) => m.openSuggestion()));

// The menu bar's Report a Bug item.
subscribe("menu", (id) => {
  if (id === "report-bug") openBugReport();
});
