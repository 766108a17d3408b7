// The household as the page knows it: its members and the current one, the
// application's own details, the setup profile, the routines and the staff list.

import { createContext, useContext } from "react";
import type { AppInfo, HouseholdMember, Routine, SetupProfile, StaffMember } from "../lib/types";

export interface HouseholdContext {
  members: HouseholdMember[];
  /** The member with the stored id, else the first member. */
  member: HouseholdMember | null;
  setMember: (id: string) => void;
  saveMembers: (members: HouseholdMember[]) => Promise<void>;

  appInfo: AppInfo | null;

  /** Not loaded yet (undefined), none saved (null), or the record. */
  profile: SetupProfile | null | undefined;
  saveProfile: (profile: SetupProfile) => Promise<void>;
  rerunSetup: () => void;

  routines: Routine[];
  saveRoutines: (routines: Routine[]) => Promise<void>;
  runRoutine: (id: string) => Promise<void>;

  agents: StaffMember[];
  setAgents: (agents: StaffMember[]) => void;

  /** The staff member the chat talks to, or none (Tovrin itself). */
  activeAgent: StaffMember | null;
  selectAgent: (agent: StaffMember) => void;
  leaveAgent: (how: "card" | "escape" | "button") => void;
  /** The chat's offer to talk to the member just left by Escape, while it shows. */
  leftNotice: { agent: StaffMember; leaving: boolean } | null;
  holdLeftNotice: () => void;
  releaseLeftNotice: () => void;
}

export const HouseholdCtx = createContext<HouseholdContext | null>(null);

export function useHousehold(): HouseholdContext {
  const ctx = useContext(HouseholdCtx);
  if (!ctx) throw new Error("useHousehold outside the page root");
  return ctx;
}
