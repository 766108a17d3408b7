// The one page context object the root hands every screen. Screens reach
// shared page state only through it. Screens of later parts of the page add
// their fields here as they arrive.

import { createContext, useContext, type RefObject } from "react";
import type { PageId } from "../lib/history";
import type { ResolvedTheme, ThemeId } from "../lib/theme";
import type {
  AppInfo,
  CatalogRow,
  DownloadProgress,
  EngineProgress,
  EngineQueue,
  EngineStatus,
  HardwareInfo,
  HouseholdMember,
  InstalledModel,
  Routine,
  SetupProfile,
  Settings,
  StaffMember,
} from "../lib/types";

export interface EngineProbe {
  ok: boolean;
  detail: string;
}

export interface PageContext {
  page: PageId;
  setPage: (page: PageId) => void;
  workshopSection: string;
  setWorkshopSection: (id: string) => void;
  householdSection: string;
  setHouseholdSection: (id: string) => void;

  status: EngineStatus;
  setStatus: (status: EngineStatus) => void;
  live: boolean;
  resumable: boolean;
  models: string[];
  installed: InstalledModel[];
  catalog: CatalogRow[];
  hardware: HardwareInfo | null;
  engineProbe: EngineProbe | null;
  progress: Record<string, DownloadProgress>;
  loadProgress: EngineProgress | null;
  setLoadProgress: (p: EngineProgress | null) => void;
  queue: EngineQueue;
  refreshModels: () => Promise<void>;

  settings: Settings | null;
  theme: ThemeId;
  resolvedTheme: ResolvedTheme;
  setTheme: (id: ThemeId) => void;
  saveSettings: (next: Settings) => Promise<string>;

  members: HouseholdMember[];
  member: HouseholdMember | null;
  setMember: (id: string) => void;
  saveMembers: (members: HouseholdMember[]) => Promise<void>;

  appInfo: AppInfo | null;

  profile: SetupProfile | null | undefined;
  saveProfile: (profile: SetupProfile) => Promise<void>;
  rerunSetup: () => void;

  routines: Routine[];
  saveRoutines: (routines: Routine[]) => Promise<void>;
  runRoutine: (id: string) => Promise<void>;

  agents: StaffMember[];
  setAgents: (agents: StaffMember[]) => void;

  spoken: { text: string; n: number } | null;
  announce: (text: string) => void;

  composerRef: RefObject<HTMLTextAreaElement | null>;
  sidebarShown: boolean;
  toggleSidebar: () => void;
  copyText: (text: string) => Promise<boolean>;
}

export const PageCtx = createContext<PageContext | null>(null);

export function usePage(): PageContext {
  const ctx = useContext(PageCtx);
  if (!ctx) throw new Error("usePage outside the page root");
  return ctx;
}
