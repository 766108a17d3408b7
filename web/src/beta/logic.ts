// The beta report state as the page reads it: the overlay choice at start
// and the "reports are being sent" test. The answers, the day-key dates and
// the wording of each report row are in reports.ts, with the screens that
// show them.

export type BetaChoice = "send" | "keep" | "off";

export interface FirstRun {
  accepted: string;
  app_version: string;
  delivery: string;
  terms: number;
  choice: BetaChoice | null;
  send_since: string | null;
}

export interface TermsNotice {
  version: number;
  title: string;
  paragraphs: string[];
}

export interface ReportField {
  key: string;
  what: string;
  how: string;
  collected: boolean;
}

export interface SendRecord {
  status: "held" | "sent" | "failed" | string;
  attempts: number;
  last_attempt_ms: number | null;
  http_status: number | null;
  endpoint: string | null;
  error: string | null;
  bytes: number;
}

export interface ReportFile {
  date: string;
  bytes: number;
  json: string;
  delivery: SendRecord;
}

export interface BetaState {
  install_id: string | null;
  folder: string;
  sunset: string;
  past_sunset: boolean;
  today: string;
  endpoint: string | null;
  fields: ReportField[];
  never_held: string[];
  first_run: FirstRun | null;
  /** Whether an answer can be saved on this computer now. */
  can_save: boolean;
  notice: TermsNotice | null;
  reports: ReportFile[];
}

declare module "../lib/commands" {
  interface Commands {
    beta_answer: { args: { choice: BetaChoice }; result: FirstRun & { not_saved: string | null } };
    beta_write_report: { args: NoArgs; result: unknown };
    beta_send_report: { args: { date: string }; result: SendRecord };
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A `beta_state` answer as a state, or null when it is not one. */
export function asBetaState(v: unknown): BetaState | null {
  return isObject(v) && typeof v.sunset === "string" ? (v as unknown as BetaState) : null;
}

export const hasEndpoint = (s: BetaState): boolean => typeof s.endpoint === "string" && s.endpoint !== "";

/** Reports can go out: the build has an endpoint and the sunset has not passed. */
export const reportingLive = (s: BetaState): boolean => hasEndpoint(s) && !s.past_sunset;

/** Whether daily reports are being sent, from a `beta_state` answer. */
export function betaSending(state: unknown): boolean {
  if (!isObject(state)) return false;
  const s = state as Partial<BetaState>;
  const live = typeof s.endpoint === "string" && s.endpoint !== "" && s.past_sunset === false;
  return live && isObject(s.first_run) && s.first_run.choice === "send" && (s.notice === undefined || s.notice === null);
}

export type Overlay = "waiting" | "beta" | "terms" | "onboarding" | "none";

/** The start-up screen in front: `state` is undefined while `beta_state` has not answered. */
export function overlayChoice(state: BetaState | null | undefined, answered: boolean, onboardingDue: boolean): Overlay {
  if (state === undefined) return "waiting";
  if (state && !answered) {
    if (!state.first_run) return "beta";
    if (state.notice && reportingLive(state)) return "terms";
  }
  return onboardingDue ? "onboarding" : "none";
}
