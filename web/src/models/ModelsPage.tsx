// Workshop > Models: the models on this computer (Auto, one card per model
// file), the catalog grouped by how it fits, and search and download from
// the model hub.

import { useEffect, useRef, useState } from "react";
import { call, errorText, openFileDialog, showError } from "../lib/bridge";
import { FoldingList, PageHeader } from "../lib/frame";
import {
  FIT_LABELS,
  catalogLabel,
  catalogTotalSize,
  countText,
  decimalGB,
  fitClass,
  makerLine,
  memoryGB,
  quantTag,
  recommendedIds,
} from "../lib/modelLabels";
import { confirmDialog } from "../lib/notices";
import type { CatalogRow, HfFile, HfModel } from "../lib/types";
import { useEngine } from "../engine/context";
import { useNavigation } from "../lib/context";
import { DownloadBar } from "./DownloadBarView";

/** A public repository of GGUF files, shown as an example of a full name. */
const EXAMPLE_REPO = "bartowski/Llama-3.2-3B-Instruct-GGUF";


function Tags(props: { tags: string[] }) {
  return (
    <>
      {props.tags.map((t) => (
        <span key={t} className="tag">
          {t}
        </span>
      ))}
    </>
  );
}

function AutoCard() {
  const engine = useEngine();
  const auto = engine.autoStatus;
  if (!auto) return null;
  return (
    <div className="card model-card auto-card" data-auto-card="">
      <h2>
        Auto <span className="tag recommended">Recommended</span>
      </h2>
      <p>{auto.auto_line}</p>
      <p>
        {auto.chat_model
          ? `Auto uses ${engine.titleFor(auto.chat_model)} for chat, and for staff who have no model of their own. For a picture, it uses a model that can see, when one fits in memory.`
          : "Auto has no model for chat on this computer yet. Download the recommended one below."}
      </p>
      <div className="button-row">
        {engine.autoOn ? (
          <button type="button" className="button" disabled>
            In Use
          </button>
        ) : (
          <button type="button" className="button primary" disabled={!auto.chat_model} onClick={() => void engine.useAuto()}>
            Use Auto
          </button>
        )}
      </div>
    </div>
  );
}

function UseButton(props: { file: string }) {
  const engine = useEngine();
  const nav = useNavigation();
  const title = engine.titleFor(props.file);
  const inUse =
    engine.status.state === "running" &&
    engine.status.model === props.file &&
    (!engine.autoOn || engine.autoStatus?.chat_model === props.file);
  if (inUse) {
    return (
      <button type="button" className="button" disabled aria-label={`${title} is in use`}>
        In Use
      </button>
    );
  }
  return (
    <button
      type="button"
      className="button primary"
      aria-label={`Use ${title}`}
      onClick={() => {
        void engine.chooseModel(props.file);
        nav.setPage("chat");
      }}
    >
      Use
    </button>
  );
}

function InstalledCard(props: { file: string }) {
  const engine = useEngine();
  const { file } = props;
  const info = engine.infoFor(file);
  const label = engine.labelFor(file);
  const row = info?.catalog_id ? engine.catalog.find((r) => r.id === info.catalog_id) : undefined;
  const size = row ? catalogTotalSize(row) : (info?.size_bytes ?? 0);
  const line = engine.autoStatus?.models.find((m) => m.file === file)?.line;
  const meta = [makerLine({ ...label, tags: [] }), ...(size > 0 ? [decimalGB(size)] : []), ...(row && !line ? [FIT_LABELS[row.fit]] : [])];
  const quant = quantTag(file);
  const remove = async () => {
    const ok = await confirmDialog({
      title: "Delete this model?",
      message: `${file} is removed from this computer. You can download it again from the catalog.`,
      action: `Delete ${label.name}`,
      destructive: true,
    });
    if (!ok) return;
    try {
      await call("delete_model", { file });
    } catch (err) {
      showError(err, "Model not deleted");
    }
    await engine.refreshModels();
  };
  return (
    <li className="card model-card" data-model-card={file}>
      <h3>
        {label.name} <Tags tags={label.tags} />
      </h3>
      <p className="model-meta">{meta.join(" · ")}</p>
      {label.bestFor ? <p>Best for {label.bestFor}</p> : null}
      {label.caution ? <p className="caution">{label.caution}</p> : null}
      {line ? <p className="fit-line">{line}</p> : null}
      {info?.unchecked ? (
        <p className="caution">Not checked: Hugging Face lists no fingerprint for this file, so Tovrin could not check it.</p>
      ) : null}
      {info?.different_file ? (
        <p className="caution">
          This file has the name of a model on the Tovrin list, but it is a different file. Delete it, then download that
          model from the list.
        </p>
      ) : null}
      <p className="mono file-line" title={file}>
        {[label.technical, ...(quant ? [quant] : []), file].join(" · ")}
      </p>
      <div className="button-row">
        <UseButton file={file} />
        <button type="button" className="button" aria-label={`Delete ${label.name}`} onClick={() => void remove()}>
          Delete
        </button>
      </div>
    </li>
  );
}

function CatalogCard(props: { row: CatalogRow; recommended: boolean }) {
  const engine = useEngine();
  const { row } = props;
  const label = catalogLabel(row);
  const p = engine.progress[row.id];
  const downloading = p !== undefined && !p.done;
  return (
    <li className="card model-card" data-catalog-card={row.id}>
      <h3>
        {label.name} {props.recommended ? <span className="tag recommended">Recommended</span> : null}{" "}
        <Tags tags={label.tags} />
      </h3>
      <p className="model-meta">
        {[label.maker ? `by ${label.maker}` : "by the Tovrin list", decimalGB(catalogTotalSize(row)), FIT_LABELS[row.fit]].join(" · ")}
      </p>
      {label.bestFor ? <p>Best for {label.bestFor}</p> : null}
      {label.caution ? <p className="caution">{label.caution}</p> : null}
      <p className="mono file-line">{[label.technical, row.license].join(" · ")}</p>
      {downloading ? <DownloadBar id={row.id} label={`Downloading ${label.name}`} progress={p} /> : null}
      <div className="button-row">
        {row.downloaded ? (
          <UseButton file={row.file} />
        ) : downloading ? (
          <button type="button" className="button" onClick={() => void call("cancel_download", { modelId: row.id }).catch(() => undefined)}>
            Cancel
          </button>
        ) : (
          <button
            type="button"
            className="button primary"
            disabled={row.fit === "red"}
            title={row.fit === "red" ? `${label.name} needs more memory than this computer has.` : undefined}
            onClick={() => void engine.downloadCatalog(row.id)}
          >
            Download
          </button>
        )}
      </div>
    </li>
  );
}

function Catalog() {
  const engine = useEngine();
  const { catalog, progress } = engine;
  // Rows whose download was seen running stay in place once downloaded.
  const seen = useRef(new Set<string>());
  for (const [id, p] of Object.entries(progress)) if (!p.done) seen.current.add(id);
  const shown = catalog.filter((r) => !r.downloaded || seen.current.has(r.id));
  const picks = recommendedIds(catalog);
  const recommended = picks.map((id) => shown.find((r) => r.id === id)).filter((r): r is CatalogRow => r !== undefined);
  const also = shown.filter((r) => !picks.includes(r.id) && r.fit !== "red");
  const bigger = shown.filter((r) => !picks.includes(r.id) && r.fit === "red");
  const group = (title: string, rows: CatalogRow[], id: string) =>
    rows.length === 0 ? null : (
      <section className="section" aria-labelledby={id} data-catalog-group={id}>
        <h2 className="section-title" id={id}>
          {title}
        </h2>
        <ul className="card-list">
          {rows.map((r) => (
            <CatalogCard key={r.id} row={r} recommended={picks.includes(r.id)} />
          ))}
        </ul>
      </section>
    );
  return (
    <>
      {group("Recommended for this computer", recommended, "cat-recommended")}
      {group("Also fits this computer", also, "cat-also")}
      {bigger.length > 0 ? (
        <details className="section" data-catalog-group="cat-bigger">
          <summary className="section-title">Needs a bigger computer ({bigger.length})</summary>
          <ul className="card-list">
            {bigger.map((r) => (
              <CatalogCard key={r.id} row={r} recommended={false} />
            ))}
          </ul>
        </details>
      ) : null}
    </>
  );
}

function HubFile(props: { file: HfFile }) {
  const engine = useEngine();
  const { file } = props;
  const key = `hf:${file.file}`;
  const p = engine.progress[key];
  const downloading = p !== undefined && !p.done;
  const sharded = file.sharded;
  const fit = fitClass(file.size_bytes, engine.hardware?.total_ram_bytes ?? 0);
  const download = async () => {
    try {
      await call("download_file", { url: file.url, file: file.file, sizeBytes: file.size_bytes, sha256: file.sha256 ?? null });
    } catch (err) {
      engine.setProgress((all) => {
        const next = { ...all };
        delete next[key];
        return next;
      });
      if (errorText(err) !== "cancelled") showError(err, "Download failed");
    }
  };
  return (
    <div className="hub-file" data-hub-file={file.file}>
      <p>
        <span className="mono">{file.file}</span> · {decimalGB(file.size_bytes)}
        {sharded ? " · in several parts" : ""}
      </p>
      {!sharded ? <p className="fine-print">{FIT_LABELS[fit]}</p> : null}
      {downloading ? <DownloadBar id={key} label={`Downloading ${file.file}`} progress={p} /> : null}
      {engine.models.includes(file.file) ? (
        <UseButton file={file.file} />
      ) : downloading ? (
        <button type="button" className="button" onClick={() => void call("cancel_download", { modelId: key }).catch(() => undefined)}>
          Cancel
        </button>
      ) : (
        <button type="button" className="button" disabled={sharded} onClick={() => void download()}>
          Download
        </button>
      )}
    </div>
  );
}

function HubSearch() {
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [results, setResults] = useState<HfModel[] | null>(null);
  const [repo, setRepo] = useState<string | null>(null);
  const [files, setFiles] = useState<HfFile[] | null>(null);
  const search = async () => {
    if (busy || query.trim() === "") return;
    setBusy(true);
    setError("");
    try {
      setResults(await call("hf_search", { query }));
      setRepo(null);
      setFiles(null);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const openRepo = async (id: string) => {
    setRepo(id);
    setFiles(null);
    setError("");
    try {
      setFiles(await call("hf_list_gguf", { repoId: id }));
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <section className="section" aria-labelledby="models-hub" data-hub="">
      <h2 className="section-title" id="models-hub">
        Models from Hugging Face
      </h2>
      <p>
        Search by name, or paste a full name like <code>{EXAMPLE_REPO}</code>. Models in several parts are listed but
        cannot be downloaded.
      </p>
      <form
        className="hub-form"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input
          type="search"
          className="field"
          placeholder="Search, such as qwen3 or gemma"
          aria-label="Search models"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" className="button" disabled={busy || query.trim() === ""}>
          {busy ? "Searching…" : "Search"}
        </button>
      </form>
      {error ? (
        <p className="form-error" role="alert">
          {error}
        </p>
      ) : null}
      {repo !== null ? (
        <div className="hub-repo">
          <button type="button" className="button link" onClick={() => setRepo(null)}>
            ← Back
          </button>
          <h3 className="mono">{repo}</h3>
          {files ? <FoldingList items={files} noun="files" render={(f) => <HubFile file={f} />} /> : null}
        </div>
      ) : results ? (
        <FoldingList
          items={results}
          noun="models"
          render={(m) => (
            <button type="button" className="hub-repo-row" data-hub-repo={m.repo_id} onClick={() => void openRepo(m.repo_id)}>
              <span className="mono">{m.repo_id}</span>
              <span className="fine-print">
                {countText(m.downloads)} downloads · {countText(m.likes)} likes
              </span>
            </button>
          )}
        />
      ) : null}
    </section>
  );
}

export function ModelsPage() {
  const engine = useEngine();
  const { hardware, models, installed } = engine;
  const importModel = async () => {
    const picked = await openFileDialog({ multiple: false, filters: [{ name: "GGUF model", extensions: ["gguf"] }] });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    try {
      await call("import_model", { path });
    } catch (err) {
      showError(err, "Model not imported");
    }
    await engine.refreshModels();
  };
  useEffect(() => {
    void engine.refreshModels();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="page-body models-page">
      <PageHeader title="Models" sub="The AI models on this computer, and where to get more." />
      {hardware ? (
        <p className="page-note" data-hardware="">
          {hardware.chip} · {memoryGB(hardware.total_ram_bytes)} memory. Models are ordinary files in one folder. You can open,
          copy or delete them. Nothing downloads until you click Download.
        </p>
      ) : null}
      {models.length > 0 ? <AutoCard /> : null}
      {models.length > 0 ? (
        <section className="section" aria-labelledby="models-here">
          <h2 className="section-title" id="models-here">
            On this computer
          </h2>
          <div className="button-row">
            <button type="button" className="button" onClick={() => void call("reveal_models_dir").catch((e) => showError(e))}>
              Open Folder
            </button>
            <button type="button" className="button" onClick={() => void importModel()}>
              Import GGUF…
            </button>
          </div>
          <ul className="card-list">
            {models.map((f) => (
              <InstalledCard key={f} file={f} />
            ))}
          </ul>
        </section>
      ) : null}
      <Catalog />
      <HubSearch />
      {models.length === 0 && installed.length === 0 ? <p>No models yet. Download the recommended one marked above.</p> : null}
    </div>
  );
}
