// Household > Staff: the members on staff, the examples to add and the Builder.

import { useCallback, useEffect, useState } from "react";
import { call, errorText, subscribe } from "../lib/bridge";
import { PageHeader } from "../lib/frame";
import { FILE_MANAGER } from "../lib/keys";
import { useEngine } from "../engine/context";
import { displayName } from "../engine/useEngineState";
import { useHousehold } from "../household/context";
import { useHouse } from "../house/plan/context";
import type { HousePlan } from "../house/plan/kinds";
import { useNavigation } from "../lib/context";
import type { InstalledModel } from "../lib/types";
import { StaffAvatar } from "./Avatar";
import { addTemplate, refreshStaff, revealPath, useTalkTo, type ImagesDescribed } from "./commands";
import { FoldersDialog } from "./FoldersDialog";
import { StaffLookDialog } from "./LookDialog";
import {
  asMember,
  canDescribe,
  DESCRIBE_TITLE,
  describeLinkText,
  describeProgress,
  figureParts,
  folderDisplayName,
  pendingPictures,
  pendingTooltip,
  pictureSituation,
  skippedTooltip,
  statsFor,
  type FolderStats,
  type Member,
  type PictureSituation,
} from "./logic";
import { EXAMPLE_TEMPLATES, type StaffTemplate } from "./templates";
import "./staff.css";

/** The figures of a member's folders, asked for when the card shows and when its folders change. */
function useFolderStats(member: Member): [FolderStats[] | null, () => void] {
  const [stats, setStats] = useState<FolderStats[] | null>(null);
  const [round, setRound] = useState(0);
  const key = member.folders.join("\n");
  useEffect(() => {
    let live = true;
    call("agent_folder_stats", { id: member.id })
      .then((s) => live && setStats(Array.isArray(s) ? s : null))
      .catch(() => live && setStats(null));
    return () => {
      live = false;
    };
  }, [member.id, key, round]);
  return [stats, useCallback(() => setRound((r) => r + 1), [])];
}

function FolderLine(props: { member: Member; stats: FolderStats[] | null; situation: PictureSituation; onChange: () => void }) {
  const { member, stats } = props;
  return (
    <p className="staff-folders" data-folder-line="">
      {member.folders.length === 0 ? (
        "reads no folders yet"
      ) : (
        <>
          {"reads "}
          {member.folders.map((entry, i) => {
            const s = statsFor(entry, stats);
            const parts = s ? figureParts(s, true) : null;
            return (
              <span key={entry} className="staff-folder">
                {i > 0 ? "; " : ""}
                <button type="button" className="link-button" title={`Show in ${FILE_MANAGER}`} onClick={() => revealPath(entry)}>
                  {folderDisplayName(entry)}
                </button>
                {parts ? (
                  <span className="folder-figures">
                    {" "}
                    {parts.read}
                    {parts.pending ? (
                      <span className="figure-pending" title={pendingTooltip(props.situation)}>
                        {parts.pending}
                      </span>
                    ) : null}
                    {parts.skipped ? (
                      <span className="figure-skipped" title={skippedTooltip(s!.skipped_kinds)}>
                        {parts.skipped}
                      </span>
                    ) : null}
                    {parts.older ?? ""}
                  </span>
                ) : null}
              </span>
            );
          })}
        </>
      )}{" "}
      <button type="button" className="link-button" aria-label={`Change which folders ${member.name} reads`} onClick={props.onChange}>
        Change
      </button>
    </p>
  );
}

/** "Describe 2 pictures": has the waiting pictures described now, with progress and Stop. */
function DescribeLink(props: { member: Member; pending: number; onEnd: () => void }) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ImagesDescribed | null>(null);
  const [note, setNote] = useState("");
  useEffect(() => {
    if (!running) return;
    return subscribe("images-described", (p) => {
      if (!p.finished) setProgress(p);
    });
  }, [running]);
  const start = async () => {
    setRunning(true);
    setProgress(null);
    setNote("");
    try {
      const outcome = await call("describe_images_now", { agentId: props.member.id });
      if (outcome?.stopped && outcome.stopped !== "You stopped it.") setNote(outcome.stopped);
    } catch (err) {
      setNote(errorText(err));
    }
    setRunning(false);
    setProgress(null);
    props.onEnd();
  };
  return (
    <p className="staff-describe" data-describe="">
      {running ? (
        <>
          {progress ? <span className="describe-progress">{describeProgress(progress)}</span> : null}{" "}
          <button type="button" className="link-button" onClick={() => void call("describe_images_cancel").catch(() => undefined)}>
            Stop
          </button>
        </>
      ) : (
        <button type="button" className="link-button" title={DESCRIBE_TITLE} onClick={() => void start()}>
          {describeLinkText(props.pending)}
        </button>
      )}
      {note ? (
        <span className="error-line" role="alert">
          {" "}
          {note}
        </span>
      ) : null}
    </p>
  );
}

function ModelPicker(props: { member: Member; installed: InstalledModel[]; onSet: (model: string | null) => Promise<void> }) {
  const { member, installed } = props;
  const { catalog } = useEngine();
  const title = (file: string) => displayName(file, catalog, installed);
  const [error, setError] = useState("");
  const named = member.model ?? null;
  const present = named !== null && installed.some((m) => m.file === named);
  const choose = async (value: string) => {
    setError("");
    try {
      await props.onSet(value === "" ? null : value);
    } catch (err) {
      setError(errorText(err));
    }
  };
  return (
    <p className="staff-model">
      <label>
        {"answers with "}
        <select value={named ?? ""} onChange={(e) => void choose(e.target.value)} aria-label={`Model for ${member.name}`}>
          <option value="">the model in use</option>
          {installed.map((m) => (
            <option key={m.file} value={m.file}>
              {title(m.file)}
              {m.vision ? " (can see pictures)" : ""}
            </option>
          ))}
          {named !== null && !present ? <option value={named}>{`${named} (not installed)`}</option> : null}
        </select>
      </label>
      {error ? (
        <span className="error-line" role="alert">
          {" "}
          {error}
        </span>
      ) : named === null ? null : present ? (
        " Tovrin switches to it when you talk to this staff member."
      ) : (
        " That model is no longer installed, so this staff member uses the model in use."
      )}
    </p>
  );
}

function ExampleCard(props: { template: StaffTemplate; existing: Member | undefined }) {
  const household = useHousehold();
  const talk = useTalkTo();
  const { template, existing } = props;
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const add = async () => {
    setBusy(true);
    setMessage(null);
    try {
      setMessage({ text: await addTemplate(template, household), error: false });
    } catch (err) {
      setMessage({ text: errorText(err), error: true });
    }
    setBusy(false);
  };
  return (
    <div className="card staff-card example-card" data-template={template.id}>
      <StaffAvatar member={{ id: template.id, name: template.name }} />
      <div className="staff-card-body">
        <h3 className="staff-name">
          {template.name} {existing ? <span className="badge-label">On staff</span> : null}
        </h3>
        <p>{template.blurb}</p>
        <p className="staff-folders">reads {folderDisplayName(template.folder)}</p>
        {message ? (
          <p className={message.error ? "error-line" : "section-note"} role={message.error ? "alert" : "status"}>
            {message.text}
          </p>
        ) : null}
      </div>
      {existing ? (
        <button type="button" className="button" onClick={() => talk(existing)}>
          Talk
        </button>
      ) : (
        <button type="button" className="button" disabled={busy} onClick={() => void add()}>
          {busy ? "Adding…" : "Add"}
        </button>
      )}
    </div>
  );
}

function StaffCard(props: {
  member: Member;
  situation: PictureSituation;
  installed: InstalledModel[];
  onLook: () => void;
  onFolders: () => void;
  refresh: () => Promise<void>;
  plan: HousePlan | null | undefined;
  place: (roomId: string | null) => void;
}) {
  const talk = useTalkTo();
  const { member: m, plan } = props;
  const placedIn = plan?.staff.find((s) => s.agentId === m.id)?.roomId ?? null;
  const room = placedIn ? plan?.rooms.find((r) => r.id === placedIn) : undefined;
  const [stats, again] = useFolderStats(m);
  const pending = pendingPictures(stats);
  return (
    <div className="card staff-card" data-staff={m.id}>
      <button type="button" className="avatar-button" aria-label={`Change ${m.name}'s colour and initials`} onClick={props.onLook}>
        <StaffAvatar member={m} />
      </button>
      <div className="staff-card-body">
        <h3 className="staff-name">
          {m.name}
          {room ? (
            <span className="tag staff-room" data-room={room.id}>
              {room.name}
            </span>
          ) : null}
        </h3>
        <p>{m.description}</p>
        <FolderLine member={m} stats={stats} situation={props.situation} onChange={props.onFolders} />
        {pending > 0 && canDescribe(props.situation) ? <DescribeLink member={m} pending={pending} onEnd={again} /> : null}
        <ModelPicker
          member={m}
          installed={props.installed}
          onSet={async (model) => {
            await call("set_agent_model", { id: m.id, model });
            await props.refresh();
          }}
        />
        {plan && plan.rooms.length > 0 ? (
          <label className="staff-room-picker">
            {"Room "}
            <select
              value={room?.id ?? ""}
              disabled={plan.locked !== true}
              title={plan.locked !== true ? "Lock the design first to place staff." : undefined}
              onChange={(e) => props.place(e.target.value || null)}
            >
              <option value="">Unplaced</option>
              {plan.rooms.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
      </div>
      <div className="staff-card-buttons">
        <button type="button" className="button" onClick={() => talk(m)}>
          Talk
        </button>
        <button
          type="button"
          className="button"
          title={`Open this staff member's instructions in ${FILE_MANAGER}`}
          onClick={() => revealPath(`~/Tovrin/Agents/${m.id}`)}
        >
          Instructions
        </button>
      </div>
    </div>
  );
}

export function StaffPage() {
  const household = useHousehold();
  const talk = useTalkTo();
  const engine = useEngine();
  const members = household.agents.map(asMember);
  const builder = members.find((m) => m.id === "builder");
  const [look, setLook] = useState<Member | null>(null);
  const [folders, setFolders] = useState<Member | null>(null);
  const situation = pictureSituation(engine.status.state, engine.installed);
  const refresh = useCallback(() => refreshStaff(household).then(() => undefined), [household]);
  const house = useHouse();
  const nav = useNavigation();
  const plan = house.plan;
  const place = (agentId: string, roomId: string | null) =>
    house.set_house((current) => {
      if (!current || current.locked !== true) return current;
      const others = current.staff.filter((s) => s.agentId !== agentId);
      return { ...current, staff: roomId ? [...others, { agentId, roomId }] : others };
    });
  useEffect(() => {
    void house.load();
    void refresh().catch(() => undefined);
    // once when the page opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="page-body staff-page">
      <PageHeader title="Staff" sub="Your AI helpers. Each has one job and reads the folders you choose." />
      {plan && plan.rooms.length > 0 && plan.locked !== true ? (
        <div className="notice-line staff-house-notice" role="status">
          <span>Lock the design first to place staff.</span>
          <button type="button" className="button" onClick={() => nav.setHouseholdSection("house")}>
            Open the House
          </button>
        </div>
      ) : null}
      <section className="section" aria-labelledby="staff-on">
        <h2 className="section-title" id="staff-on">
          On staff
        </h2>
        {builder ? (
          <button type="button" className="button" onClick={() => talk(builder)}>
            Add Staff
          </button>
        ) : null}
        {members
          .filter((m) => m.id !== "builder")
          .map((m) => (
            <StaffCard
              key={m.id}
              member={m}
              situation={situation}
              installed={engine.installed}
              onLook={() => setLook(m)}
              onFolders={() => setFolders(m)}
              refresh={refresh}
              plan={plan}
              place={(roomId) => place(m.id, roomId)}
            />
          ))}
      </section>
      <section className="section" aria-labelledby="staff-examples">
        <h2 className="section-title" id="staff-examples">
          Examples to add
        </h2>
        <p className="section-note">Add one, then see how it is set up under Workshop &gt; Staff files.</p>
        {EXAMPLE_TEMPLATES.map((t) => (
          <ExampleCard key={t.id} template={t} existing={members.find((m) => m.id === t.id)} />
        ))}
      </section>
      {builder ? (
        <section className="section" aria-labelledby="staff-builder">
          <h2 className="section-title" id="staff-builder">
            The Builder
          </h2>
          <div className="card staff-card" data-staff="builder">
            <StaffAvatar member={builder} />
            <div className="staff-card-body">
              <h3 className="staff-name">{builder.name}</h3>
              <p>{`${builder.description} Describe the job, read the draft, then choose Add This Staff Member.`}</p>
            </div>
            <button type="button" className="button" onClick={() => talk(builder)}>
              Start
            </button>
          </div>
        </section>
      ) : null}
      {look ? (
        <StaffLookDialog
          id={look.id}
          name={look.name}
          color={look.color}
          initials={look.initials}
          close={() => setLook(null)}
          save={async (l) => {
            await call("set_agent_look", { id: look.id, ...l });
            await refresh();
          }}
        />
      ) : null}
      {folders ? (
        <FoldersDialog
          member={folders}
          close={() => setFolders(null)}
          save={async (list) => {
            await call("set_agent_folders", { id: folders.id, folders: list });
            await refresh();
          }}
        />
      ) : null}
    </div>
  );
}
