// The download progress bar: percent and time left from the page-wide
// samples of each download.

import type { DownloadProgress } from "../lib/types";
import { addSample, percentOf, speedOf, timeLeftText } from "./progress";

export function DownloadBar(props: { id: string; label: string; progress: DownloadProgress }) {
  const { downloaded, total } = props.progress;
  const samples = addSample(props.id, downloaded, Date.now());
  const percent = percentOf(downloaded, total);
  const left = timeLeftText(Math.max(0, total - downloaded), speedOf(samples));
  return (
    <div className="download-bar" data-download={props.id}>
      <progress value={downloaded} max={total > 0 ? total : 1} aria-label={props.label} aria-valuetext={`${percent}%, ${left}`} />
      <p className="download-line">
        {percent}% · {left}
      </p>
    </div>
  );
}
