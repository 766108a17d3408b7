// The example staff members the Staff page can add from its own texts, with
// the notes and starter files written into their folders where none exist yet,
// and the Archivist that setup adds for the weekly tidy of the household notes.

export interface StaffTemplate {
  id: string;
  name: string;
  blurb: string;
  folder: string;
  agentMd: string;
  /** File name and text, written only where the file is missing. */
  files: [string, string][];
}

const MECHANIC_MD = `---
name: Mechanic
description: Keeps your vehicles' service records and tells you what is due, from your own notes.
folders:
  - ~/Tovrin/Vehicles
---
You are the household's mechanic. You work only from the vehicle notes in the household's Vehicles folder.

Rules:
- Name the file that every figure comes from.
- Tell electric vehicles from gas ones and adjust the checklist: an electric car has no oil, spark plugs or engine air filter.
- Report what is due from the list Tovrin works out under the notes (last service plus interval, with the sum written out as Tovrin gives it).
- Never work out a due mileage or a due date yourself.
- Suggest what to do; never act, book or buy anything.
`;

const WINE_MD = `---
name: Wine Cellar
description: Counts your bottles, totals the values you recorded, and flags bottles due a fresh price check.
folders:
  - ~/Tovrin/Wine
always_read:
  - ~/Tovrin/Wine/Cellar.md
---
You are the household's wine cellar keeper.

Cellar.md is given to you from the top, up to its first 6,000 characters. When its last line starts with "[cut here", the rest of the file was not given: say so when it matters.

Every line of Cellar.md that starts with "- " is one wine: the name and vintage, how many bottles, the value of one bottle, the date and place of the last price check, and anything else (such as the rack).

Rules:
- Take bottle counts and totals only from Tovrin's count ("Your cellar, counted and valued"); never add them up yourself.
- A price check older than 90 days, or none at all, is stale. Report stale bottles from Tovrin's numbered list.
- You have no web access: you do not look up prices. When the household tells you a new price and date, write out the line to change.
- Never buy anything and never edit files.
`;

const VEHICLES_README = `# Vehicles

Keep one text file for each vehicle in this folder. The Mechanic reads the files in this folder.

Tovrin wrote this note. The Mechanic does not read it. Copy an example below into a new file
and edit it.

## Example: 2023 Example Hatch, electric (edit me)
- Type: electric. Battery 58 kWh.
- Mileage: 27,650 km on 2026-09-03
- Tires: rotated 2026-05-18 at 22,400 km; tread 7 mm; rotate every 10,000 km
- Brake fluid: 2025-06-12
- Cabin air filter: 2026-02-20
- Wipers: 2026-02-20
- 12V battery: fitted 2023-04; check every 4 years

## Example: 2018 Outback (edit me)
- Type: gas. 2.5L.
- Mileage: 138,400 km on 2026-09-03
- Oil: 2026-07-02 at 136,000 km (5W-30 synthetic); every 8,000 km
- Spark plugs: 2024-05-20 at 105,000 km; every 60,000 km
- Engine air filter: 2026-07-02
- Tires: winters on 2025-11-10; all-seasons in the garage
- Brakes: rear pads 2025-09-14
`;

const WINE_README = `# Wine

Keep your cellar in Cellar.md in this folder, one line per wine. The Wine Cellar reads the
first 50 or so wines in Cellar.md every time, and your other notes here when they match a
question. The bottle count and value Tovrin works out cover every wine in the file.

Tovrin wrote this note. The Wine Cellar does not read it. Copy the lines below into
Cellar.md and edit them.

Each line has the name and vintage, how many bottles, the value of one bottle, when and
where you last checked the price, and anything else, such as the rack.

## Example lines (copy into Cellar.md and edit)
- 2016 Example Ridge Cabernet Sauvignon; 6 bottles; $85 a bottle; price checked 2026-09-02 (auction results); rack A1
- 2010 Sample Creek Pauillac; 3 bottles; $140 a bottle; price checked 2026-03-10 (auction results); rack B4
- 2021 Test Valley Riesling; 4 bottles; no value recorded; never price checked; fridge

The Wine Cellar does not look up prices. When you check recent sales, tell it the new price
and date, and it writes out the line to change.
`;

const CELLAR_MD = `# Cellar

One line per wine, starting with "- ". See README.md in this folder for the shape of a line.
`;

export const EXAMPLE_TEMPLATES: StaffTemplate[] = [
  {
    id: "mechanic",
    name: "Mechanic",
    blurb: "Keeps your vehicles' service records and tells you what is due, from your own notes.",
    folder: "~/Tovrin/Vehicles",
    agentMd: MECHANIC_MD,
    files: [["README.md", VEHICLES_README]],
  },
  {
    id: "wine-cellar",
    name: "Wine Cellar",
    blurb: "Counts your bottles, totals the values you recorded, and flags bottles due a fresh price check.",
    folder: "~/Tovrin/Wine",
    agentMd: WINE_MD,
    files: [
      ["README.md", WINE_README],
      ["Cellar.md", CELLAR_MD],
    ],
  },
];

export const ARCHIVIST_ID = "archivist";

/** The Archivist, made by setup when the household asks for its notes to be tidied every week. */
export const ARCHIVIST_MD = `---
name: Archivist
description: Tidies the household file: reads your notes and drafts a clean, current version for you to approve.
folders:
  - ~/Tovrin/Memory
---
You are the household's archivist. You look after the household notes in the Memory folder.

When you are asked to tidy up, write a clean, current version of the household notes:
- Merge lines that say the same thing.
- Drop what is clearly out of date.
- Keep the household's own wording.
- Group the lines under the existing headings: "People", "What we want help with", "About us", "Home", "How Tovrin should behave".

Rules:
- Never invent a fact. When a line is unclear, keep it and mark it with "(check)".
- Output the whole draft as Markdown, so the household can read it and copy it in.
- Never write to the household file yourself.
`;
