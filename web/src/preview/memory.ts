// Preview branches for memory: the demo proposals, the tidy state and the
// commands that keep, answer and tidy remembered lines.

import { addPreviewBranches, fail, sleep, switchOn } from "./backend";
import { demoProposals, type DemoProposal, type DemoPlace } from "./chat";
import { demoFile, writeDemoFile } from "./household";
import { demo } from "./state";

const APPROVED_DAY = "2026-09-09";
const MADE_MS = 1_788_000_000_000;

/** The tidy pass's demo state, as `dream_schedule` answers it. */
export const demoTidy: { last_run_ms: number | null; last_status: string; queued: number } = {
  last_run_ms: null,
  last_status: "",
  queued: 0,
};

let mockCounter = 0;

function proposal(id: string, text: string, destination: DemoPlace, extra: Partial<DemoProposal> = {}): DemoProposal {
  return { id, text, destination, supersedes: [], valid_on: null, reason: null, made_ms: MADE_MS, which: [], which_in: [], health: false, ...extra };
}

demoProposals.push(
  proposal("demo-house", "Sam is allergic to peanuts.", "House"),
  proposal("demo-folder", "The home insurance renews on 1 March.", { Folder: "Property" }, { valid_on: "2026-03-01" }),
  proposal("demo-bins", "The bins go out on Wednesday night.", "Memory", {
    supersedes: ["- [2026-09-01] The bins go out on Tuesday night."],
    reason: "The bin day changed.",
  }),
);

if (switchOn("mockLongMemory")) {
  const house = ["# House", "", ...Array.from({ length: 7 }, (_, i) => `- [2026-08-${String(i + 1).padStart(2, "0")}] House line ${i + 1}.`)];
  writeDemoFile("HOUSE.md", `${house.join("\n")}\n`);
  const mem = ["# Memory", "", ...Array.from({ length: 10 }, (_, i) => `- [2026-07-${String(i + 10)}] Remembered line ${i + 1}.`)];
  writeDemoFile("Memory/memory.md", `${mem.join("\n")}\n`);
  demoProposals.push(
    proposal(
      "demo-long",
      "The boiler was serviced in April by the usual engineer, who said the pressure valve is wearing and should be replaced before next winter, and that the flue needs a clear metre around it at all times.",
      "House",
    ),
  );
}

if (switchOn("mockWhich")) {
  demoProposals.push(
    proposal("demo-which", "Which bin day is right?", "Memory", {
      which: ["- [2026-09-01] The bins go out on Tuesday night.", "- [2026-09-05] The bins go out on Thursday night."],
      which_in: ["Memory", "Memory"],
    }),
    proposal("demo-which-health", "Which dose is right?", "House", {
      which: ["- [2026-08-02] Grandpa takes 5 mg each morning.", "- [2026-08-20] Grandpa takes 10 mg each morning."],
      which_in: ["House", "House"],
      health: true,
    }),
  );
}

/** The household file of a memory place. */
export function placeFile(place: DemoPlace): string {
  if (place === "House") return "HOUSE.md";
  if (place === "Memory") return "Memory/memory.md";
  if (place === "Setup") return "Memory/household.md";
  return `${place.Folder}/NOTES.md`;
}

/** A line as compared: trimmed, without a leading bullet or a leading date in brackets. */
export function plainLine(line: string): string {
  return line.trim().replace(/^[-*] /, "").replace(/^\[[^\]]*\]\s*/, "").trim();
}

function appendLine(rel: string, line: string): string {
  const old = demoFile(rel) ?? "";
  const sep = old === "" || old.endsWith("\n") ? "" : "\n";
  return writeDemoFile(rel, `${old}${sep}${line}\n`);
}

function dropLines(rel: string, lines: string[]): string[] {
  const targets = new Set(lines.map(plainLine));
  const old = demoFile(rel);
  if (old === undefined) return [];
  const dropped: string[] = [];
  const kept = old.split("\n").filter((l) => {
    if (l.trim() !== "" && targets.has(plainLine(l))) {
      dropped.push(l.trim());
      return false;
    }
    return true;
  });
  if (dropped.length) writeDemoFile(rel, kept.join("\n"));
  return dropped;
}

function take(id: unknown): DemoProposal {
  const at = demoProposals.findIndex((p) => p.id === id);
  if (at < 0) fail(`no proposal ${String(id)}`);
  return demoProposals.splice(at, 1)[0];
}

const today = () => new Date().toISOString().slice(0, 10);

const HOUSE_BUDGET = 4000;

/** The characters HOUSE.md's lines use, date stamps left out. */
function houseUsed(): number {
  return (demoFile("HOUSE.md") ?? "")
    .split("\n")
    .map((l) => l.trim().replace(/^([-*]\s*)\[\d{4}-\d{2}-\d{2}\]\s*/, "$1"))
    .filter((l) => l !== "")
    .reduce((n, l) => n + [...l].length + 1, 0);
}

addPreviewBranches({
  memory_pending: () => demoProposals.map((p) => ({ ...p })),
  memory_classify: async (args) => {
    await sleep(600);
    const text = String(args.text ?? "").trim();
    if (!text) fail("There is nothing to add.");
    const p = proposal(`mock-${++mockCounter}`, text, "House");
    demoProposals.push(p);
    return { ...p };
  },
  memory_propose: (args) => {
    const given = (args.proposal ?? {}) as Partial<DemoProposal>;
    const id = given.id || `mock-${++mockCounter}`;
    let stored = demoProposals.find((p) => p.id === id);
    if (!stored) {
      stored = proposal(id, String(given.text ?? ""), given.destination ?? "House", { ...given, id });
      demoProposals.push(stored);
    }
    return { ...stored };
  },
  memory_approve: (args) => {
    const p = take(args.id);
    const rel = placeFile(p.destination);
    const logged = args.replace ? dropLines(rel, p.supersedes) : [];
    const line = `- [${APPROVED_DAY}] ${p.text}`;
    appendLine(rel, line);
    return { id: p.id, wrote_to: rel, line, logged };
  },
  remember: (args) => {
    const text = String(args.text ?? "").replace(/\r?\n/g, " ").trim();
    if (!text) fail("There is nothing to add.");
    appendLine("Memory/memory.md", `- [${today()}] ${text}`);
    return null;
  },
  memory_keep: (args) => {
    const p = take(args.id);
    const keep = args.keep;
    if ((keep === 0 || keep === 1) && p.which.length === 2) {
      const other = 1 - keep;
      dropLines(placeFile(p.which_in[other] ?? p.destination), [p.which[other]]);
    }
    return null;
  },
  memory_reject: (args) => {
    const at = demoProposals.findIndex((p) => p.id === args.id);
    if (at >= 0) demoProposals.splice(at, 1);
    return null;
  },
  memory_dream: async () => {
    await sleep(900);
    const waiting = demoProposals.some((p) => p.id.startsWith("mock-tidy-"));
    const queued = waiting ? 0 : 1;
    if (!waiting) {
      demoProposals.push(
        proposal(`mock-tidy-${++mockCounter}`, "The bins go out on Tuesday night, and the recycling every other week.", "Memory", {
          supersedes: ["- [2026-09-01] The bins go out on Tuesday night.", "- [2026-09-03] Recycling goes out every other week."],
          reason: "Two lines about the bins say the same thing.",
        }),
      );
    }
    demoTidy.last_run_ms = Date.now();
    demoTidy.last_status = queued === 1 ? "1 change to review" : "nothing to merge";
    demoTidy.queued = queued;
    return { queued, failed: 0 };
  },
  dream_schedule: () => ({ every: demo.settings.dream_every, ...demoTidy }),
  memory_house_usage: () => [houseUsed(), HOUSE_BUDGET],
});
