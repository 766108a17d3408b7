// "Export the House": a picture or a turning clip of the house, square or
// wide, with or without room names, drawn from a privacy copy of the plan and
// saved under ~/Tovrin/Exports.

import { useEffect, useMemo, useRef, useState } from "react";
import { call, errorText } from "../../lib/bridge";
import { Dialog } from "../../lib/dialogs";
import { notify } from "../../lib/notices";
import { FILE_MANAGER } from "../../lib/keys";
import { reduce_motion } from "../scene/framing";
import type { HousePlan } from "../plan/kinds";
import type { Cutaway } from "../scene/views";
import {
  CLIP_FPS, CLIP_FRAMES, CLIP_UNAVAILABLE, FIRST_CHOICE, PICTURE_SIZES, PREVIEW_FAILED, export_size, export_stem, preview_caption, privacy_note, saved_place, shown_choice,
  type ExportChoice,
} from "./exportLogic";
import { Composer, clip_supported, make_clip, make_picture, wordmarks } from "./exportDraw";
import "./exportCommands";
import { capitalise } from "../../lib/helpers";

// The choice lasts while the page lives.
let kept: ExportChoice = FIRST_CHOICE;

export interface ExportSheetProps {
  plan: HousePlan;
  cutaway: Cutaway;
  slice: number;
  floor: number;
  onClose: () => void;
}

const PREVIEW_HEIGHT = 232;

type Phase = { kind: "choosing" } | { kind: "recording"; percent: number } | { kind: "saving" } | { kind: "saved"; path: string };

export default function ExportSheet(props: ExportSheetProps) {
  // Clip waits for the answer, off until it comes.
  const [canClip, setCanClip] = useState<boolean | null>(null);
  const [chosen, setChoiceState] = useState<ExportChoice>(kept);
  const choice = useMemo(() => shown_choice(chosen, canClip !== false), [chosen, canClip]);
  useEffect(() => {
    let live = true;
    void clip_supported().then((yes) => live && setCanClip(yes));
    return () => {
      live = false;
    };
  }, []);
  const [phase, setPhase] = useState<Phase>({ kind: "choosing" });
  const [previewFailed, setPreviewFailed] = useState(false);
  const preview = useRef<HTMLCanvasElement>(null);
  const reduce = reduce_motion();
  const busy = phase.kind === "recording" || phase.kind === "saving";
  const set = (patch: Partial<ExportChoice>) => {
    kept = { ...choice, ...patch };
    setChoiceState(kept);
  };

  const { w, h } = export_size(choice);
  const cssW = Math.round((PREVIEW_HEIGHT * w) / h);
  const ratio = Math.min(2, window.devicePixelRatio || 1);

  // The live preview: framed as the export will be, turning for a clip.
  useEffect(() => {
    const target = preview.current;
    // While an export runs the preview holds its last frame.
    if (!target || phase.kind === "saved" || busy) return;
    let composer: Composer | null = null;
    let timer = 0;
    let stopped = false;
    const pw = Math.round(cssW * ratio), ph = Math.round(PREVIEW_HEIGHT * ratio);
    setPreviewFailed(false);
    wordmarks()
      .then((mark) => {
        if (stopped) return;
        composer = new Composer(props.plan, { cutaway: props.cutaway, slice: props.slice, floor: props.floor, shape: choice.shape, roomNames: choice.roomNames }, pw, ph, choice.kind === "clip");
        const ctx = target.getContext("2d");
        let i = 0;
        const frame = () => {
          if (stopped || !composer || !ctx) return;
          ctx.drawImage(composer.draw(i / CLIP_FRAMES, choice.roomNames, mark), 0, 0);
          if (choice.kind === "clip" && !reduce) {
            i = (i + 1) % CLIP_FRAMES;
            timer = window.setTimeout(frame, 1000 / CLIP_FPS);
          }
        };
        frame();
      })
      .catch(() => setPreviewFailed(true));
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      composer?.dispose();
    };
  }, [choice, busy, phase.kind, cssW, ratio, reduce, props.plan, props.cutaway, props.slice, props.floor]);

  const run = async () => {
    const options = { cutaway: props.cutaway, slice: props.slice, floor: props.floor, shape: choice.shape, roomNames: choice.roomNames };
    const stem = export_stem(choice, new Date());
    const save = (kind: "png" | "mp4") => (data: string) => call("save_house_export", { kind, stem, data });
    try {
      let path: string;
      if (choice.kind === "clip") {
        setPhase({ kind: "recording", percent: 0 });
        path = await make_clip(props.plan, options, (f) => setPhase({ kind: "recording", percent: Math.round(f * 100) }), save("mp4"));
      } else {
        setPhase({ kind: "saving" });
        path = await make_picture(props.plan, options, PICTURE_SIZES[choice.shape], save("png"));
      }
      setPhase({ kind: "saved", path });
    } catch (e) {
      notify(`${choice.kind === "clip" ? "The clip" : "The picture"} was not saved. ${errorText(e)}`, { kind: "error" });
      setPhase({ kind: "choosing" });
    }
  };

  const close = () => {
    if (!busy) props.onClose();
  };

  if (phase.kind === "saved") {
    const place = saved_place(phase.path);
    return (
      <Dialog title="Export the House" onClose={props.onClose} className="house-export-sheet">
        <p role="status">{`Saved to ${place.folder}.`}</p>
        <p className="hint" data-export-file="">{place.name}</p>
        <div className="dialog-buttons">
          <button
            type="button"
            className="button"
            onClick={() => void call("tovrin_reveal", { rel: `Exports/${place.name}` }).catch((e) => notify(`${capitalise(FILE_MANAGER)} could not show the file. ${errorText(e)}`, { kind: "error" }))}
          >
            {`Show in ${FILE_MANAGER}`}
          </button>
          <button type="button" className="button primary" onClick={props.onClose}>
            Done
          </button>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog title="Export the House" onClose={close} className="house-export-sheet">
      <div className="house-export-controls">
        <div className="segmented" role="radiogroup" aria-label="Picture or clip">
          <button type="button" role="radio" aria-checked={choice.kind === "picture"} disabled={busy} onClick={() => set({ kind: "picture" })}>
            Picture
          </button>
          <button type="button" role="radio" aria-checked={choice.kind === "clip"} disabled={busy || canClip !== true} title={canClip === false ? CLIP_UNAVAILABLE : undefined} onClick={() => set({ kind: "clip" })}>
            Clip
          </button>
        </div>
        <div className="segmented" role="radiogroup" aria-label="Shape">
          <button type="button" role="radio" aria-checked={choice.shape === "square"} disabled={busy} onClick={() => set({ shape: "square" })}>
            Square
          </button>
          <button type="button" role="radio" aria-checked={choice.shape === "wide"} disabled={busy} onClick={() => set({ shape: "wide" })}>
            Wide
          </button>
        </div>
        <label>
          <input type="checkbox" checked={choice.roomNames} disabled={busy} onChange={(e) => set({ roomNames: e.target.checked })} />
          Show room names in the export
        </label>
      </div>
      <div className="house-export-preview">
        {previewFailed ? (
          <p className="hint">{PREVIEW_FAILED}</p>
        ) : (
          <canvas ref={preview} width={Math.round(cssW * ratio)} height={Math.round(PREVIEW_HEIGHT * ratio)} style={{ width: cssW, height: PREVIEW_HEIGHT }} aria-label="Preview of the export" />
        )}
        <p className="hint" data-export-caption="">{preview_caption(choice, reduce)}</p>
      </div>
      <p className="hint">{privacy_note(choice.roomNames)}</p>
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={() => void run()} data-export-go="">
          {phase.kind === "recording" ? `Recording, ${phase.percent} Percent` : phase.kind === "saving" ? "Saving…" : "Export"}
        </button>
      </div>
    </Dialog>
  );
}
