// The picture card above the composer: a message holds a picture and the
// model in use cannot see it.

import { useState } from "react";
import { call, showError } from "../lib/bridge";
import { useEngine } from "../engine/context";
import { displayName } from "../engine/useEngineState";
import { useChat } from "./context";
import { modelMaker, sizeGb } from "./modelWords";
import { WithPageLinks } from "./pageLinks";

export function PictureGate() {
  const chat = useChat();
  const engine = useEngine();
  const [downloading, setDownloading] = useState<string | null>(null);
  const seeing = [...engine.installed].filter((m) => m.vision).sort((a, b) => a.size_bytes - b.size_bytes)[0];
  const offer = engine.catalog.find((c) => c.vision && c.fit !== "red") ?? engine.catalog.find((c) => c.vision);
  const progress = downloading ? engine.progress[downloading] : undefined;
  return (
    <section className="picture-gate" data-picture-gate="" aria-label="Picture">
      <p>This message has a picture. The model in use cannot see pictures.</p>
      {seeing ? (
        <p>
          <WithPageLinks text={`${displayName(seeing.file, engine.catalog, engine.installed)} can see them. Turn on Switch models automatically in Workshop > Engine.`} />
        </p>
      ) : offer ? (
        <>
          <p>
            {offer.name}, by {modelMaker(offer.name)}, can see them. It is a {sizeGb(offer.size_bytes + offer.mmproj_size)} download.
          </p>
          {progress?.done ? (
            <>
              <p>Downloaded. Press Send again.</p>
              <button
                type="button"
                className="button primary"
                onClick={() => {
                  void engine.refreshModels();
                  chat.closeGate();
                }}
              >
                Done
              </button>
            </>
          ) : downloading ? (
            <label>
              Downloading the picture model <progress max={progress?.total || 1} value={progress?.downloaded ?? 0} />
            </label>
          ) : (
            <button
              type="button"
              className="button primary"
              onClick={() => {
                setDownloading(offer.id);
                call("download_model", { modelId: offer.id }).catch((err) => {
                  setDownloading(null);
                  showError(err, "Download failed");
                });
              }}
            >
              Download {offer.name}
            </button>
          )}
        </>
      ) : null}
      <button type="button" className="button" onClick={chat.removePictures}>
        Remove Picture
      </button>
    </section>
  );
}
