// Temporary folders for the end-to-end cases (HOMEs, files to pick or drop),
// under the user's cache folder ($XDG_CACHE_HOME or ~/.cache) in
// tovrin-tests/e2e-XXXXXX, one folder per run, removed when the run ends.
// Not /tmp, and not beside the build (which may itself lie in /tmp): the
// backend refuses files from system places.

import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { homedir } from "node:os";
import { isAbsolute, join } from "node:path";

let run = null;

function runFolder() {
  if (run) return run;
  const xdg = process.env.XDG_CACHE_HOME;
  const cache = xdg && isAbsolute(xdg) ? xdg : join(homedir(), ".cache");
  mkdirSync(join(cache, "tovrin-tests"), { recursive: true });
  run = mkdtempSync(join(cache, "tovrin-tests", "e2e-"));
  process.on("exit", () => rmSync(run, { recursive: true, force: true }));
  return run;
}

/** A fresh empty folder named `prefix` and six random characters in this run's folder. */
export function testFolder(prefix) {
  return mkdtempSync(join(runFolder(), prefix));
}
