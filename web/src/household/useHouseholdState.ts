// The page root's household state: the routines (kept up to date from
// "routines-changed"), the staff list, then in one chain the application's
// own details, the members, the routines file and the setup profile. A file that
// could not be read whole is never saved over.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, showError, subscribe } from "../lib/bridge";
import { notify } from "../lib/notices";
import { readPageFile, writePageFile } from "../lib/pagefiles";
import { readStore, writeStore } from "../lib/storage";
import type { AppInfo, HouseholdMember, Routine, SetupProfile, StaffMember } from "../lib/types";
import type { HouseholdContext } from "./context";
import { staffShown } from "./panel";

const LEFT_NOTICE_MS = 4_000;
const LEFT_NOTICE_LEAVING_MS = 160;

const MEMBERS_FILE = "Household/members.json";
const ROUTINES_FILE = "Routines/routines.json";
const PROFILE_FILE = "Household/profile.json";

export function useHouseholdState(announce: (text: string) => void = () => undefined): HouseholdContext {
  const [members, setMembers] = useState<HouseholdMember[]>([]);
  const [memberId, setMemberId] = useState<string | null>(() => readStore("tovrin-member"));
  const [profile, setProfile] = useState<SetupProfile | null | undefined>(undefined);
  const [routines, setRoutines] = useState<Routine[]>([]);
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);
  const [agents, setAgents] = useState<StaffMember[]>([]);
  // The refusal for each file that could not be read whole: no save goes over it.
  const held = useRef(new Map<string, string>());
  const read = useCallback(async (rel: string) => {
    const got = await readPageFile(rel);
    if (got.held) held.current.set(rel, got.refusal);
    return got.held ? null : got.value;
  }, []);
  const write = useCallback(async (rel: string, value: unknown, show: () => void) => {
    const refusal = held.current.get(rel);
    if (refusal !== undefined) throw new Error(refusal);
    show();
    await writePageFile(rel, value);
  }, []);

  useEffect(() => {
    const stop = subscribe("routines-changed", (list) => setRoutines(Array.isArray(list) ? list : []));
    call("list_agents")
      .then((list) => setAgents(Array.isArray(list) ? list : []))
      .catch(() => undefined);
    void (async () => {
      let info: AppInfo | null = null;
      try {
        info = (await call("app_info")) ?? null;
        setAppInfo(info);
        // Said once, at start: what this computer does not let Tovrin save.
        if (info?.cannot_save) notify(info.cannot_save, { kind: "error" });
      } catch {
        /* no application details */
      }
      const file = (await read(MEMBERS_FILE)) as { members?: HouseholdMember[] } | null;
      if (file && Array.isArray(file.members) && file.members.length > 0) {
        setMembers(file.members);
      } else {
        const first = info?.user_name?.trim().split(/\s+/)[0];
        setMembers([{ id: "owner", name: first || "Me", role: "adult", agents: null }]);
      }
      const rfile = (await read(ROUTINES_FILE)) as { routines?: Routine[] } | null;
      if (rfile && Array.isArray(rfile.routines)) setRoutines(rfile.routines);
      const prof = await read(PROFILE_FILE);
      setProfile(prof && typeof prof === "object" ? (prof as SetupProfile) : null);
    })();
    return stop;
  }, [read]);

  const setMember = useCallback((id: string) => {
    setMemberId(id);
    writeStore("tovrin-member", id);
  }, []);
  const saveMembers = useCallback(
    (list: HouseholdMember[]) => write(MEMBERS_FILE, { members: list }, () => setMembers(list)),
    [write],
  );
  const saveProfile = useCallback((record: SetupProfile) => write(PROFILE_FILE, record, () => setProfile(record)), [write]);
  const rerunSetup = useCallback(() => setProfile(null), []);
  const saveRoutines = useCallback((list: Routine[]) => write(ROUTINES_FILE, { routines: list }, () => setRoutines(list)), [write]);
  const runRoutine = useCallback(async (id: string) => {
    try {
      await call("routine_run_now", { id });
    } catch (err) {
      showError(err, "Routine not run");
    }
  }, []);

  const member = members.find((m) => m.id === memberId) ?? members[0] ?? null;

  // Talking to a staff member.
  const [activeAgent, setActiveAgent] = useState<StaffMember | null>(null);
  const [leftNotice, setLeftNotice] = useState<{ agent: StaffMember; leaving: boolean } | null>(null);
  const leftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clearLeftTimer = () => {
    if (leftTimer.current) clearTimeout(leftTimer.current);
    leftTimer.current = null;
  };
  const startLeftCountdown = useCallback(() => {
    clearLeftTimer();
    leftTimer.current = setTimeout(() => {
      setLeftNotice((n) => (n ? { ...n, leaving: true } : n));
      leftTimer.current = setTimeout(() => setLeftNotice(null), LEFT_NOTICE_LEAVING_MS);
    }, LEFT_NOTICE_MS);
  }, []);
  const activeRef = useRef(activeAgent);
  activeRef.current = activeAgent;
  const selectAgent = useCallback(
    (agent: StaffMember) => {
      clearLeftTimer();
      setLeftNotice(null);
      setActiveAgent(agent);
      announce(`Talking to ${agent.name}`);
    },
    [announce],
  );
  const leaveAgent = useCallback(
    (how: "card" | "escape" | "button") => {
      const was = activeRef.current;
      if (!was) return;
      clearLeftTimer();
      setLeftNotice(null);
      setActiveAgent(null);
      announce("Talking to Tovrin again");
      if (how === "escape") {
        setLeftNotice({ agent: was, leaving: false });
        startLeftCountdown();
      }
    },
    [announce, startLeftCountdown],
  );
  const holdLeftNotice = useCallback(() => clearLeftTimer(), []);
  const releaseLeftNotice = useCallback(() => startLeftCountdown(), [startLeftCountdown]);
  useEffect(() => () => clearLeftTimer(), []);
  // A fresh staff list replaces the active member's record, or leaves it when it is gone.
  useEffect(() => {
    const was = activeRef.current;
    if (!was) return;
    const fresh = agents.find((a) => a.id === was.id);
    if (fresh) {
      if (fresh !== was) setActiveAgent(fresh);
      return;
    }
    setActiveAgent(null);
    announce(`${was.name} was removed. Talking to Tovrin again`);
  }, [agents, announce]);
  // Another household member may not see the staff member being talked to.
  useEffect(() => {
    const was = activeRef.current;
    if (was && !staffShown(agents, member).some((a) => a.id === was.id)) leaveAgent("button");
  }, [member, agents, leaveAgent]);

  return useMemo(
    () => ({
      members,
      member,
      setMember,
      saveMembers,
      appInfo,
      profile,
      saveProfile,
      rerunSetup,
      routines,
      saveRoutines,
      runRoutine,
      agents,
      setAgents,
      activeAgent,
      selectAgent,
      leaveAgent,
      leftNotice,
      holdLeftNotice,
      releaseLeftNotice,
    }),
    [members, member, setMember, saveMembers, appInfo, profile, saveProfile, rerunSetup, routines, saveRoutines, runRoutine, agents,
      activeAgent, selectAgent, leaveAgent, leftNotice, holdLeftNotice, releaseLeftNotice],
  );
}
