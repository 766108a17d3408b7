// Leaving "Set Up Tovrin": skipping it, or writing the household's starting
// files (members, notes, house, the Archivist, routines) and then the profile.

import { call, errorText } from "../lib/bridge";
import { focusMessageBox } from "../lib/focus";
import { useNavigation, useShell } from "../lib/context";
import type { SetupProfile } from "../lib/types";
import type { HousePlan } from "../house/plan/kinds";
import { layout_name } from "../house/plan/layouts";
import { normalise_house } from "../house/plan/model";
import { migrate_house } from "../house/plan/migrate";
import { starterRoutines, withStarters } from "../routines/logic";
import { useHousehold, type HouseholdContext } from "./context";
import { ARCHIVIST_ID, ARCHIVIST_MD } from "./starters";
import { OWNER_ID, householdNotes, localDate, membersFromForm, textHash, type WhoFormState } from "./setupText";

export type Start = "folders" | "house" | "workshop";

export interface Landing {
  page: "chat" | "household" | "workshop";
  section?: string;
}

const LANDINGS: Record<Start | "none", Landing> = {
  folders: { page: "household", section: "folders" },
  house: { page: "household", section: "house" },
  workshop: { page: "workshop", section: "models" },
  none: { page: "chat" },
};

const NOTES_FILE = "Memory/household.md";

export interface FinishOptions {
  house?: HousePlan | null;
  style?: string | null;
  landing?: Landing;
}

/** What the household chose along the way, which finishing writes down. */
export interface SetupChoices {
  form: WhoFormState;
  focus: string[];
  tidy: boolean;
  weekly: boolean;
  foldersChosen: boolean;
}

type Saving = (p: Promise<unknown>) => Promise<unknown>;

async function saveStartingHouse(house: HousePlan, name: string, saving: Saving): Promise<void> {
  const named = { ...house, name: name ? `${name}'s home` : "My home" };
  const read = normalise_house(named);
  if (!read.ok) throw new Error(read.error);
  // Saved up to date, as the House page would bring it on its first visit.
  await saving(call("household_save", { house: migrate_house(read.house) }));
}

/** Makes the Archivist, or finds the one made before, and refreshes the staff list. */
async function placeArchivist(household: HouseholdContext): Promise<string | null> {
  let archivist: string | null = null;
  try {
    archivist = (await call("create_agent", { agentMd: ARCHIVIST_MD })).id;
  } catch {
    archivist = household.agents.some((a) => a.id === ARCHIVIST_ID) ? ARCHIVIST_ID : null;
  }
  const list = await call("list_agents");
  if (Array.isArray(list)) {
    household.setAgents(list);
    if (!archivist && list.some((a) => a.id === ARCHIVIST_ID)) archivist = ARCHIVIST_ID;
  }
  return archivist;
}

export function useSetupFinish(choices: SetupChoices, setBusy: (busy: boolean) => void, setError: (error: string) => void) {
  const household = useHousehold();
  const nav = useNavigation();
  const { composerRef } = useShell();

  const land = (landing: Landing) => {
    if (landing.page === "household" && landing.section) nav.setHouseholdSection(landing.section);
    if (landing.page === "workshop" && landing.section) nav.setWorkshopSection(landing.section);
    nav.setPage(landing.page);
    if (landing.page === "chat") focusMessageBox(composerRef);
  };

  // When the start-up notice said this computer does not let Tovrin save,
  // setup goes on for this session without its files.
  const saving: Saving = (p) => (household.appInfo?.cannot_save ? p.catch(() => undefined) : p);

  // Setup leaves the moment the profile changes, so the landing comes with
  // it: a page chosen while the file is written stays chosen.
  const saveProfileAndLand = async (profile: SetupProfile, landing: Landing) => {
    const saved = saving(household.saveProfile(profile));
    land(landing);
    await saved;
  };

  const skip = async () => {
    setBusy(true);
    try {
      await saveProfileAndLand({ done: true, skipped: true, focus: [], home: null, created: Date.now(), start: null }, LANDINGS.none);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const writeStartingFiles = async (start: Start | null, options: FinishOptions) => {
    const { form, focus, tidy, weekly, foldersChosen } = choices;
    const now = Date.now();
    const name = form.name.trim() || "Me";
    await saving(household.saveMembers(membersFromForm(form)));
    household.setMember(OWNER_ID);
    const notes = householdNotes(name, form.others, focus, form.about, layout_name(options.style ?? null), localDate(new Date(now)));
    await saving(call("tovrin_write_text", { rel: NOTES_FILE, text: notes }));
    if (options.house) await saveStartingHouse(options.house, form.name.trim(), saving);
    const archivist = tidy ? await placeArchivist(household) : null;
    const added = withStarters(household.routines, starterRoutines(focus, archivist, weekly, now));
    if (added) await saving(household.saveRoutines(added));
    const profile: SetupProfile = {
      done: true,
      focus,
      home: options.style ?? null,
      created: now,
      start,
      guide: true,
      household: foldersChosen || start === "folders",
      starterHash: textHash(notes),
    };
    await saveProfileAndLand(profile, options.landing ?? LANDINGS[start ?? "none"]);
  };

  const finish = async (start: Start | null, options: FinishOptions = {}) => {
    setError("");
    setBusy(true);
    try {
      await writeStartingFiles(start, options);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return { skip, finish };
}
