import { ensureModelFor, startFailureDetail, type EnsureRequest, type EnsureWorld } from "./ensure";
import type { EngineStatus, InstalledModel, ModelChoice } from "../lib/types";

const CHAT = "chat.gguf";
const SMALL = "small.gguf";
const SEE = "see.gguf";
const BIG_SEE = "big-see.gguf";
const STAFF = "staff.gguf";

const record = (file: string, size: number, vision = false): InstalledModel => ({
  file,
  size_bytes: size,
  vision,
  can_file: true,
  catalog_id: null,
  name: null,
  description: null,
  unchecked: false,
  different_file: false,
});

interface Setup {
  status?: EngineStatus;
  lastRunning?: string | null;
  installed?: InstalledModel[];
  autoOn?: boolean;
  autoSwitch?: boolean;
  chatModel?: string | null;
  notFitting?: string[];
  returnModel?: string | null;
  strongerFile?: string | null;
  failStart?: string;
}

/** A fake world: records starts and notices, and runs whatever is started unless told otherwise. */
function world(s: Setup) {
  const installed = s.installed ?? [record(CHAT, 4), record(SMALL, 1), record(SEE, 3, true), record(BIG_SEE, 9, true), record(STAFF, 2)];
  const log = { starts: [] as string[], notices: [] as string[], errors: [] as string[], gate: false };
  let status: EngineStatus = s.status ?? { state: "running", model: CHAT, port: 1 };
  let ret = s.returnModel ?? null;
  let stronger = s.strongerFile ?? null;
  const auto: ModelChoice = {
    auto_line: "",
    chat_model: s.chatModel === undefined ? CHAT : s.chatModel,
    models: installed.map((m) => ({ file: m.file, line: "", need_bytes: 0, fits_now: !(s.notFitting ?? []).includes(m.file) })),
    stronger: null,
    room_bytes: 0,
  };
  const w: EnsureWorld = {
    status: () => status,
    lastRunning: () => (s.lastRunning === undefined ? null : s.lastRunning),
    models: () => installed.map((m) => m.file),
    installed: () => installed,
    autoOn: () => s.autoOn ?? true,
    autoSwitch: () => s.autoSwitch,
    auto: () => auto,
    returnModel: () => ret,
    setReturnModel: (f) => (ret = f),
    strongerFile: () => stronger,
    setStrongerFile: (f) => (stronger = f),
    start: async (file) => {
      log.starts.push(file);
      status =
        file === s.failStart
          ? { state: "failed", message: "Error:  The model file is damaged.\n\nDetails: bad magic" }
          : { state: "running", model: file, port: 1 };
      return status;
    },
    notify: (t) => log.notices.push(t),
    errorNotice: (t) => log.errors.push(t),
    setVisionGate: (on) => (log.gate = on),
    titleFor: (f) => f.replace(".gguf", "").toUpperCase(),
  };
  return { w, log, ret: () => ret, stronger: () => stronger };
}

const running = (model: string): EngineStatus => ({ state: "running", model, port: 1 });

describe("ensureModelFor", () => {
  it.each<[string, Setup, EnsureRequest, { file: string | null; vision: boolean } | null, string[]]>([
    ["another computer answers everything", { status: { state: "running_remote", model: "m", base_url: "u" } }, { hasPicture: true }, { file: null, vision: true }, []],
    ["no model while starting", { status: { state: "starting", model: CHAT } }, { hasPicture: false }, null, []],
    ["no model when stopped with nothing run yet", { status: { state: "stopped" } }, { hasPicture: false }, null, []],
    ["text on the Auto chat model stays", {}, { hasPicture: false }, { file: CHAT, vision: false }, []],
    ["a forced model already running answers as it is", { status: running(SEE) }, { hasPicture: false, forcedModel: SEE }, { file: SEE, vision: true }, []],
    ["a staff model is started", {}, { hasPicture: false, staffModel: STAFF }, { file: STAFF, vision: false }, [STAFF]],
    ["a staff model that is not installed does not count", {}, { hasPicture: false, staffModel: "gone.gguf" }, { file: CHAT, vision: false }, []],
    ["a picture with Auto on takes the smallest seer that fits", {}, { hasPicture: true }, { file: SEE, vision: true }, [SEE]],
    ["a picture with Auto on skips seers that do not fit now", { notFitting: [SEE] }, { hasPicture: true }, { file: BIG_SEE, vision: true }, [BIG_SEE]],
    ["a picture on a model that sees switches nothing", { status: running(SEE) }, { hasPicture: true }, { file: SEE, vision: true }, []],
    ["a picture with Auto off but switching on takes the smallest seer", { autoOn: false }, { hasPicture: true }, { file: SEE, vision: true }, [SEE]],
    ["stopped: the Auto chat model starts for text", { status: { state: "stopped" }, lastRunning: SMALL }, { hasPicture: false }, { file: CHAT, vision: false }, [CHAT]],
    ["stopped: the last model starts for a picture, then the seer", { status: { state: "stopped" }, lastRunning: SMALL }, { hasPicture: true }, { file: SEE, vision: true }, [SMALL, SEE]],
    ["stopped: the staff model comes first", { status: { state: "stopped" }, lastRunning: SMALL }, { hasPicture: true, staffModel: STAFF }, { file: SEE, vision: true }, [STAFF, SEE]],
    ["stopped with a last model that is gone and Auto off", { status: { state: "stopped" }, lastRunning: "gone.gguf", autoOn: false }, { hasPicture: false }, null, []],
  ])("%s", async (_name, setup, req, want, starts) => {
    const { w, log } = world(setup);
    expect(await ensureModelFor(w, req)).toEqual(want);
    expect(log.starts).toEqual(starts);
  });

  it("refuses a picture when no seer fits, with the notice, and sends nothing", async () => {
    const { w, log } = world({ notFitting: [SEE, BIG_SEE] });
    expect(await ensureModelFor(w, { hasPicture: true })).toBeNull();
    expect(log.notices).toEqual(["The model that can see does not fit in memory right now. Close some apps, then try again."]);
    expect(log.starts).toEqual([]);
    expect(log.gate).toBe(false);
  });

  it.each<[string, Setup]>([
    ["Auto off and switching off", { autoOn: false, autoSwitch: false }],
    ["no model that can see", { installed: [record(CHAT, 4)] }],
  ])("offers a model that can see instead of switching: %s", async (_name, setup) => {
    const { w, log } = world(setup);
    expect(await ensureModelFor(w, { hasPicture: true })).toBeNull();
    expect(log.gate).toBe(true);
    expect(log.starts).toEqual([]);
  });

  it.each<[string, Setup, string]>([
    ["to the Auto chat model with Auto on", { status: running(SMALL) }, CHAT],
    ["to the model used before the picture with Auto off", { status: running(SMALL), autoOn: false }, SMALL],
  ])("goes back after a picture turn %s", async (_name, setup, back) => {
    const { w, log, ret } = world(setup);
    expect(await ensureModelFor(w, { hasPicture: true })).toEqual({ file: SEE, vision: true });
    expect(ret()).toBe(SMALL);
    // A second picture keeps the model to go back to.
    expect(await ensureModelFor(w, { hasPicture: true })).toEqual({ file: SEE, vision: true });
    expect(await ensureModelFor(w, { hasPicture: false })).toEqual({ file: back, vision: false });
    expect(log.starts).toEqual([SEE, back]);
    expect(ret()).toBeNull();
    expect(log.notices).toEqual([]);
  });

  it("moves a chat to the Auto chat model with a notice, but not off the stronger model", async () => {
    const moved = world({ status: running(SMALL) });
    expect(await ensureModelFor(moved.w, { hasPicture: false })).toEqual({ file: CHAT, vision: false });
    expect(moved.log.notices).toEqual([
      "Auto moved this chat to CHAT. To keep SMALL, choose it under Workshop > Models. That turns Auto off.",
    ]);
    const stronger = world({ status: running(BIG_SEE), strongerFile: BIG_SEE, chatModel: SMALL });
    expect(await ensureModelFor(stronger.w, { hasPicture: false })).toEqual({ file: SMALL, vision: false });
    expect(stronger.log.notices).toEqual([]);
    expect(stronger.stronger()).toBeNull();
  });

  it("reports a failed start, or shows it when nobody asked for the report", async () => {
    const shown = world({ status: { state: "stopped" }, lastRunning: CHAT, failStart: CHAT });
    expect(await ensureModelFor(shown.w, { hasPicture: false })).toBeNull();
    expect(shown.log.errors).toEqual(["The AI did not start. The model file is damaged."]);
    const reported: string[] = [];
    const quiet = world({ status: { state: "stopped" }, lastRunning: CHAT, failStart: CHAT });
    await ensureModelFor(quiet.w, { hasPicture: false, report: (d) => reported.push(d) });
    expect(reported).toEqual([" The model file is damaged."]);
    expect(quiet.log.errors).toEqual([]);
  });

  it.each<[EngineStatus, string]>([
    [{ state: "failed", message: "Error: No room.\nmore" }, " No room."],
    [{ state: "failed", message: "Plain failure" }, " Plain failure"],
    [{ state: "stopped" }, ""],
  ])("the start failure detail of %j is %j", (status, want) => {
    expect(startFailureDetail(status)).toBe(want);
  });
});
