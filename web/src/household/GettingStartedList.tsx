// The Getting started list in the sidebar footer: seven first steps, ticked
// as the household's data changes, and the "Who lives here?" sheet. Until
// the household folds or opens it, the list shows open only in a window tall
// enough for it beside several rows of the chat list; an open list scrolls
// within what the chat list leaves it.

import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { call } from "../lib/bridge";
import type { SetupProfile } from "../lib/types";
import { useEngine } from "../engine/context";
import { onDemand } from "../lib/lazy";
import { useNavigation } from "../lib/context";
import "./commands";
import type { FolderNode } from "./commands";
import { useHousehold } from "./context";
import { dismissedParts, gettingStartedWanted } from "./gettingStartedRules";
import { BUILDER_ID } from "./panel";
import type { HousePlan } from "../house/plan/kinds";

const FILLABLE = ["Recipes", "Receipts", "Property", "Textbooks", "Garden", "Vehicles", "Wine", "Inbox"];

// The window height from which the whole list fits under several rows of the chat list (the steps' cap in shell.css meets it).
const ROOMY = "(min-height: 920px)";
const roomyQuery = () => (typeof matchMedia === "function" ? matchMedia(ROOMY) : null);
const watchRoomy = (changed: () => void) => {
  const query = roomyQuery();
  query?.addEventListener("change", changed);
  return () => query?.removeEventListener("change", changed);
};
const isRoomy = () => roomyQuery()?.matches ?? true;
// The "Who lives here?" sheet comes with its own script when first opened.
const WhoSheet = onDemand(() => import("./WhoSheet").then((m) => m.WhoSheet), () => null);

// What the guide's steps are judged done from.
interface GuideInputs {
  models: number;
  house: HousePlan | null;
  staffIds: string[];
  household: boolean;
  tree: FolderNode[];
}

export interface GuideStep {
  id: string;
  label: string;
  done: boolean;
}

export function gettingStartedSteps(f: GuideInputs): GuideStep[] {
  const h = f.house;
  const roomIds = new Set(h?.rooms.map((r) => r.id) ?? []);
  const inRoom = (room: string | null) => room !== null && roomIds.has(room);
  const staff = f.staffIds.filter((id) => id !== BUILDER_ID);
  return [
    { id: "model", label: "Choose a model", done: f.models > 0 },
    { id: "draw", label: "Draw your house", done: roomIds.size > 0 },
    { id: "lock", label: "Lock the design", done: roomIds.size > 0 && h!.locked === true },
    { id: "devices", label: "Place the devices", done: !!h && h.devices.length > 0 && h.devices.every((d) => inRoom(d.roomId)) },
    {
      id: "staff",
      label: "Place your staff",
      done: !!h && staff.length > 0 && staff.every((id) => h.staff.some((s) => s.agentId === id && inRoom(s.roomId))),
    },
    { id: "who", label: "Tell Tovrin who lives here", done: f.household },
    { id: "folder", label: "Fill a folder", done: f.tree.some((n) => FILLABLE.includes(n.name) && n.readable > 0) },
  ];
}

export function GettingStartedList() {
  const { profile, saveProfile, agents } = useHousehold();
  const engine = useEngine();
  const nav = useNavigation();
  const [house, setHouse] = useState<HousePlan | null>(null);
  const [tree, setTree] = useState<FolderNode[]>([]);
  const [sheet, setSheet] = useState(false);
  const dismissed = dismissedParts(profile);
  const wanted = gettingStartedWanted(profile);
  const roomy = useSyncExternalStore(watchRoomy, isRoomy);

  const load = useCallback(() => {
    // The plan's rules come with the house's own script.
    Promise.all([call("household_load"), import("../house/plan/model")])
      .then(([h, { normalise_house, settle_loaded_lock }]) => {
        // A file that does not read as a plan counts as no house.
        const read = normalise_house(h);
        setHouse(read.ok ? settle_loaded_lock(read.house) : null);
      })
      .catch(() => setHouse(null));
    call("tovrin_tree")
      .then((t) => setTree(Array.isArray(t) ? t : []))
      .catch(() => setTree([]));
  }, []);
  const models = engine.installed.length;
  useEffect(() => {
    if (!wanted) return;
    load();
    window.addEventListener("focus", load);
    return () => window.removeEventListener("focus", load);
  }, [wanted, load, nav.page, nav.householdSection, nav.workshopSection, models]);

  if (!wanted || !profile) return null;
  const steps = gettingStartedSteps({ models, house, staffIds: agents.map((a) => a.id), household: profile.household === true, tree });
  const done = steps.filter((s) => s.done).length;
  if (done === steps.length) return null;
  const folded = typeof profile.guideFolded === "boolean" ? profile.guideFolded : !roomy;
  const update = (p: SetupProfile) => void saveProfile(p).catch(() => undefined);
  const go = (id: string) => {
    const household = (section: string) => {
      nav.setHouseholdSection(section);
      nav.setPage("household");
    };
    switch (id) {
      case "model":
        nav.setWorkshopSection("models");
        nav.setPage("workshop");
        break;
      case "draw":
      case "lock":
        household("house");
        break;
      case "devices":
        household("devices");
        break;
      case "staff":
        household("staff");
        break;
      case "who":
        setSheet(true);
        break;
      case "folder":
        household("folders");
        break;
    }
  };
  return (
    <section className="getting-started" aria-label="Getting started">
      <div className="gs-head">
        <button
          type="button"
          className="gs-toggle"
          aria-expanded={!folded}
          title={folded ? "Show the list" : "Fold the list to this line"}
          onClick={() => update({ ...profile, guideFolded: !folded })}
        >
          <span>Getting started</span>
          <span className="gs-count">{done} of 7</span>
        </button>
        <button
          type="button"
          className="button small"
          title="Take this list away for good. Every step is still in the sidebar."
          onClick={() => update({ ...profile, dismissed: [...dismissed, "getting-started"] })}
        >
          Dismiss
        </button>
      </div>
      {folded ? null : (
        <ul className="gs-steps">
          {steps.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className="gs-step"
                data-step={s.id}
                data-done={s.done || undefined}
                aria-label={s.done ? `${s.label}, done` : s.label}
                onClick={() => go(s.id)}
              >
                <span className="gs-tick" aria-hidden="true">
                  {s.done ? "✓" : "○"}
                </span>
                {s.label}
              </button>
            </li>
          ))}
        </ul>
      )}
      {sheet ? (
        <WhoSheet
          close={() => {
            setSheet(false);
            load();
          }}
        />
      ) : null}
    </section>
  );
}
