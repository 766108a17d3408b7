// Screenshots of the House editor in the real window under Xvfb, into
// e2e/out/, to look at by eye: the toolbar and overview, the export sheet
// with its preview, the add menu, a room's panel, and the living room's
// television picked on the stage with its tip and its panel. node
// e2e/house-window.mjs (after the native build; TOVRIN_DESKTOP names another
// tovrin-desktop). It starts its own Xvfb.
// HOUSE_WINDOW_CLICKS replaces the clicks after the export sheet: "x,y" or
// "x,y,name" joined by ";", in the window's own coordinates, each followed by
// a shot (by its name or its number).

import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerBeta } from "./app.mjs";
import { testFolder } from "./folders.mjs";
import { MAPLE_STREET } from "./house-editor.mjs";
import { exe, inXvfb, openWindow, out } from "./window.mjs";

inXvfb(import.meta.url);

const home = testFolder("house-window-");
const household = join(home, "Tovrin", "Household");
mkdirSync(household, { recursive: true });
writeFileSync(join(household, "profile.json"), JSON.stringify({ done: true, skipped: true, focus: [], home: null, created: "2026-01-01T09:00:00Z", start: null }));
writeFileSync(join(household, "house.json"), JSON.stringify(MAPLE_STREET));

answerBeta(home);
const w = await openWindow(exe, { HOME: home });
try {
  await w.ctl("menu", { id: "page-household" });
  // The page first says it is loading the 3D view, which then draws on the
  // processor and raises its walls: the picture changes from that line and
  // holds still.
  await w.settle();
  await w.shot("house-window-overview", { ms: 60000 });
  // The stage's Export… button opens the sheet, whose preview draws on the
  // processor too; its Cancel closes it again.
  w.point(851, 466);
  await w.settle();
  await w.shot("house-window-export-sheet", { still: true, ms: 30000 });
  w.point(655, 595);
  await w.settle();
  // Clicks to make, one screenshot after each: the television on the stage (while the panel is the overview,
  // which leaves the stage its first size) and back, the add menu, closed, then a room's panel.
  const at = (process.env.HOUSE_WINDOW_CLICKS ?? "438,684,device;790,514,back;807,369,add-menu;810,620,add-menu-closed;810,620,room").split(";").filter(Boolean);
  for (const [i, c] of at.entries()) {
    const [x, y, name] = c.split(",");
    w.point(Number(x), Number(y));
    await w.shot(`house-window-${name ?? i + 1}`);
  }
  console.log(`screenshots in ${out}`);
} finally {
  await w.quit();
  rmSync(home, { recursive: true, force: true });
}
