// Which model must run before a chat message is sent: a picture needs a
// model that can see, a staff member may have a model of its own, and Auto
// may move the chat to its chat model. Works on what `EnsureWorld` reads and
// starts, so the page root and the tests supply the same rules with their own
// state.

import type { EngineStatus, InstalledModel, ModelChoice } from "../lib/types";

export interface EnsureWorld {
  status(): EngineStatus;
  lastRunning(): string | null;
  models(): string[];
  installed(): InstalledModel[];
  autoOn(): boolean;
  /** The settings' `auto_switch`; undefined when missing. */
  autoSwitch(): boolean | undefined;
  auto(): ModelChoice | null;
  returnModel(): string | null;
  setReturnModel(file: string | null): void;
  strongerFile(): string | null;
  setStrongerFile(file: string | null): void;
  /** Starts a model file and answers the status it ended in (never throws). */
  start(file: string): Promise<EngineStatus>;
  notify(text: string): void;
  errorNotice(text: string): void;
  setVisionGate(on: boolean): void;
  titleFor(file: string): string;
}

export interface EnsureRequest {
  hasPicture: boolean;
  staffModel?: string | null;
  forcedModel?: string | null;
  report?: (detail: string) => void;
}

export interface EnsuredModel {
  file: string | null;
  vision: boolean;
}

/** " " and the first line of a failure without a leading "Error:"; empty when not failed. */
export function startFailureDetail(status: EngineStatus): string {
  if (status.state !== "failed") return "";
  const first = (status.message.split("\n")[0] ?? "").replace(/^Error:\s*/, "");
  return ` ${first}`;
}

export async function ensureModelFor(world: EnsureWorld, req: EnsureRequest): Promise<EnsuredModel | null> {
  const status = world.status();
  if (status.state === "running_remote") return { file: null, vision: true };

  const models = world.models();
  const installed = world.installed();
  const visionOf = (file: string) => installed.find((m) => m.file === file)?.vision ?? false;
  const auto = world.auto();
  const autoOn = world.autoOn();
  const staff = req.staffModel && models.includes(req.staffModel) ? req.staffModel : null;
  const forced = req.forcedModel ?? null;
  const autoChat =
    autoOn && !staff && !forced && auto?.chat_model && models.includes(auto.chat_model) ? auto.chat_model : null;
  const runs = async (file: string) => (await world.start(file)).state === "running";

  let current: string;
  if (status.state === "running") {
    current = status.model;
  } else if (status.state === "stopped" && world.lastRunning() !== null) {
    const last = world.lastRunning()!;
    const toStart = staff ?? (!req.hasPicture ? autoChat : null) ?? (models.includes(last) ? last : null);
    if (toStart === null) return null;
    const after = await world.start(toStart);
    if (after.state !== "running") {
      const detail = startFailureDetail(after);
      if (req.report) req.report(detail);
      else world.errorNotice(`The AI did not start.${detail}`);
      return null;
    }
    current = toStart;
  } else {
    return null;
  }

  if (forced !== null && forced === current) return { file: current, vision: visionOf(current) };

  const switchAllowed = autoOn || world.autoSwitch() !== false;

  if (req.hasPicture && !visionOf(current)) {
    const seers = installed.filter((m) => m.vision).sort((a, b) => a.size_bytes - b.size_bytes);
    const fitsNow = (file: string) => auto?.models.find((m) => m.file === file)?.fits_now ?? true;
    const choice = autoOn ? seers.find((m) => fitsNow(m.file)) : seers[0];
    if (autoOn && seers.length > 0 && !choice) {
      world.notify("The model that can see does not fit in memory right now. Close some apps, then try again.");
      return null;
    }
    if (!switchAllowed || !choice) {
      world.setVisionGate(true);
      return null;
    }
    if (!(await runs(choice.file))) return null;
    if (world.returnModel() === null) world.setReturnModel(staff ?? current);
    return { file: choice.file, vision: true };
  }

  if (staff !== null && staff !== current) {
    if (!(await runs(staff))) return null;
    world.setReturnModel(null);
    return { file: staff, vision: visionOf(staff) };
  }

  const back = world.returnModel();
  if (!req.hasPicture && switchAllowed && back !== null && models.includes(back) && visionOf(current)) {
    const target = autoChat ?? back;
    world.setReturnModel(null);
    if (target !== current && !(await runs(target))) return null;
    return { file: target, vision: visionOf(target) };
  }

  if (!req.hasPicture && autoChat !== null && autoChat !== current) {
    const wasStronger = current === world.strongerFile();
    if (wasStronger) world.setStrongerFile(null);
    if (!(await runs(autoChat))) return null;
    if (!wasStronger) {
      world.notify(
        `Auto moved this chat to ${world.titleFor(autoChat)}. To keep ${world.titleFor(current)}, choose it under Workshop > Models. That turns Auto off.`,
      );
    }
    return { file: autoChat, vision: visionOf(autoChat) };
  }

  return { file: current, vision: visionOf(current) };
}
