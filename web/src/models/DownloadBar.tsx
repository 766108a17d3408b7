// The download progress bar (./DownloadBarView), fetched when a download
// first shows one.

import { onDemand } from "../lib/lazy";

export const DownloadBar = onDemand(
  () => import("./DownloadBarView").then((m) => m.DownloadBar),
  () => null,
);
