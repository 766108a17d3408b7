// Report a bug, from Help and the household menu: the diagnostics part
// brings the bug-report draft; until then the button opens nothing.

let bugReport: () => void = () => undefined;

export function setBugReportOpener(fn: () => void): void {
  bugReport = fn;
}

export function openBugReport(): void {
  bugReport();
}
