// The beta answers and reports as the start-up questions and the reports
// panel word them: the answers in button order, the day-key dates, and the
// wording of each report row.

import { hasEndpoint, type BetaChoice, type BetaState, type ReportFile } from "./logic";
import { plural } from "../lib/helpers";

/** The answers in button order. */
export const ANSWERS: readonly { choice: BetaChoice; label: string }[] = [
  { choice: "send", label: "Send a Daily Report" },
  { choice: "keep", label: "Keep Reports on This Computer" },
  { choice: "off", label: "No Thanks" },
];

/** The answer the panel shows: none while newer terms wait for one. */
export function currentAnswer(s: BetaState): BetaChoice | null {
  if (s.notice) return null;
  return s.first_run?.choice ?? null;
}

function dayKeyDate(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]) ? d : null;
}

/** "March 31, 2027"; a key that is not a date stays as it is. */
export function longDate(key: string): string {
  const d = dayKeyDate(key);
  return d ? d.toLocaleDateString("en-US", { timeZone: "UTC", month: "long", day: "numeric", year: "numeric" }) : key;
}

/** "Mar 31"; a key that is not a date stays as it is. */
export function shortDate(key: string): string {
  const d = dayKeyDate(key);
  return d ? d.toLocaleDateString("en-US", { timeZone: "UTC", month: "short", day: "numeric" }) : key;
}

/** The local clock time at which the UTC day after `today` begins. */
export function nextUtcMidnightClock(today: string): string {
  const d = dayKeyDate(today);
  const at = d ? d.getTime() + 86_400_000 : Date.UTC(new Date().getUTCFullYear(), new Date().getUTCMonth(), new Date().getUTCDate() + 1);
  return new Date(at).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
}

/** The long generic name of this computer's time zone ("Central European Time"). */
export function zoneName(at: Date = new Date()): string {
  const part = new Intl.DateTimeFormat("en-US", { timeZoneName: "longGeneric" })
    .formatToParts(at)
    .find((p) => p.type === "timeZoneName");
  return part?.value ?? "";
}

export const beforeSendSince = (s: BetaState, r: ReportFile): boolean => {
  const since = s.first_run?.send_since;
  return typeof since === "string" && since !== "" && r.date < since;
};

export type RowKind = "sent" | "failed" | "kept" | "stays" | "today" | "waiting";

export function rowStatus(s: BetaState, r: ReportFile): { text: string; kind: RowKind } {
  const answer = currentAnswer(s);
  const d = r.delivery;
  if (d.status === "sent") {
    const when =
      d.last_attempt_ms !== null && d.last_attempt_ms !== undefined
        ? new Date(d.last_attempt_ms).toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" })
        : null;
    return { text: when ? `Sent ${when}` : "Sent", kind: "sent" };
  }
  if (d.status === "failed") return { text: "Did not send", kind: "failed" };
  if (answer === "keep") return { text: "Kept on this computer", kind: "kept" };
  if (answer !== "send" || !hasEndpoint(s) || beforeSendSince(s, r)) return { text: "Stays on this computer", kind: "stays" };
  if (r.date === s.today) return { text: `In progress, sends after ${nextUtcMidnightClock(s.today)}`, kind: "today" };
  return { text: "Waiting to send", kind: "waiting" };
}

const withStop = (t: string) => (/[.!?]$/.test(t) ? t : `${t}.`);

/** The line above an open report's text. */
export function rowDetail(s: BetaState, r: ReportFile): string {
  const answer = currentAnswer(s);
  const d = r.delivery;
  const when =
    d.last_attempt_ms !== null && d.last_attempt_ms !== undefined ? ` ${new Date(d.last_attempt_ms).toLocaleString()}` : "";
  if (d.status === "sent") return `Sent${when}. ${plural(d.attempts, "attempt")}.`;
  if (d.status === "failed") {
    const next =
      answer === "send" && d.attempts < 2 && !beforeSendSince(s, r)
        ? "Tovrin tries once more when it next opens."
        : "Tovrin will not try again on its own.";
    return `Did not send${when}. ${withStop(d.error ?? "no reason recorded")} ${plural(d.attempts, "attempt")}. ${next}`;
  }
  if (answer === "keep") return "Kept on this computer. It is never sent.";
  if (answer === "off") return "Stays on this computer. It is never sent.";
  if (answer === null)
    return "Stays on this computer. Nothing is sent until you answer, and a report written before you choose Send is never sent.";
  if (!hasEndpoint(s)) return "Stays on this computer. This build has nowhere to send it.";
  if (beforeSendSince(s, r))
    return "Stays on this computer. It was written before you chose Send a Daily Report, so it is never sent.";
  if (r.date === s.today)
    return `In progress. Tovrin sends it just after midnight UTC (Coordinated Universal Time), which is ${nextUtcMidnightClock(s.today)} on this computer. If Tovrin is closed or the computer is asleep at that time, it is sent when Tovrin is running again. ${zoneName()}`.trimEnd();
  return "Held on this computer. Tovrin sends it when it next checks, every fifteen minutes while Tovrin is open.";
}

/** "Try Again Now" is offered only for a failed report that Send would still deliver. */
export const canRetry = (s: BetaState, r: ReportFile): boolean =>
  hasEndpoint(s) && !s.past_sunset && currentAnswer(s) === "send" && !beforeSendSince(s, r) && r.delivery.status === "failed";

/** The reports folder from its "Tovrin" segment on (else its last two), joined with " › ". */
export function folderCrumbs(folder: string): string {
  const parts = folder.split("/").filter((p) => p !== "");
  const at = parts.lastIndexOf("Tovrin");
  return (at >= 0 ? parts.slice(at) : parts.slice(-2)).join(" › ");
}

export const newestFirst = (reports: ReportFile[]): ReportFile[] =>
  [...reports].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
