// Household > Devices: the devices found on the home network, named, typed
// and placed in the house plan's rooms. It scans only when asked.

import { useEffect, useState } from "react";
import { call, errorText } from "../../lib/bridge";
import { useNavigation } from "../../lib/context";
import { busyButton } from "../../lib/focus";
import { PageHeader } from "../../lib/frame";
import { useHouse } from "../plan/context";
import { DeviceIcon } from "../page/icons";
import { DEVICE_KINDS, device_kind_label, type DeviceKind, type HouseDevice, type HousePlan } from "../plan/kinds";
import "./commands";
import "./devices.css";
import {
  merge_scan, next_sort, presence, presence_counts, PRESENCE_LABEL, PRESENCE_ORDER, PRESENCE_TEXT, sort_devices, SORT_COLUMNS,
  UNKNOWN_VENDOR, type SortState,
} from "./merge";
import { plural } from "../../lib/helpers";

const Dot = (props: { p: keyof typeof PRESENCE_LABEL }) => <span className={`device-dot device-dot-${props.p}`} aria-hidden="true" />;

function DeviceRow(props: {
  d: HouseDevice;
  plan: HousePlan;
  now: number;
  change: (id: string, fn: (d: HouseDevice) => HouseDevice) => void;
  remove: (id: string) => void;
}) {
  const { d, plan, now } = props;
  const p = presence(d, now);
  const vendorKnown = d.vendor !== undefined && d.vendor !== "" && d.vendor !== UNKNOWN_VENDOR;
  const tip = [d.mac, d.vendor, d.hostname].filter((t) => t !== undefined && t !== "").join(" · ");
  const roomless = plan.rooms.length === 0;
  return (
    <tr>
      <td>
        <span className="device-name-cell">
          <DeviceIcon kind={d.kind} />
          <input className="field" aria-label="Device name" value={d.name} onChange={(e) => props.change(d.id, (x) => ({ ...x, name: e.target.value }))} />
        </span>
      </td>
      <td>
        <select className="field" aria-label="Device type" value={d.kind} onChange={(e) => props.change(d.id, (x) => ({ ...x, kind: e.target.value as DeviceKind }))}>
          {DEVICE_KINDS.map((k) => (
            <option key={k} value={k}>
              {device_kind_label(k)}
            </option>
          ))}
        </select>
      </td>
      <td>
        {roomless ? (
          <span className="device-muted">Draw the house first</span>
        ) : (
          <select
            className="field"
            aria-label={`Room for ${d.name}`}
            disabled={plan.locked !== true}
            value={d.roomId ?? ""}
            onChange={(e) => props.change(d.id, (x) => ({ ...x, roomId: e.target.value === "" ? null : e.target.value }))}
          >
            <option value="">Unplaced</option>
            {plan.rooms.map((r) => (
              <option key={r.id} value={r.id}>
                {r.name}
              </option>
            ))}
          </select>
        )}
      </td>
      <td title={tip}>
        {d.ip ?? ""}
        {vendorKnown ? ` · ${d.vendor}` : ""}
      </td>
      <td className="device-status" title={d.seen !== undefined ? `${PRESENCE_TEXT[p]}, last at ${new Date(d.seen).toLocaleString()}` : undefined}>
        <Dot p={p} /> {PRESENCE_LABEL[p]}
      </td>
      <td>
        <button type="button" className="link-button device-remove" aria-label={`Remove ${d.name}`} onClick={() => props.remove(d.id)}>
          ×
        </button>
      </td>
    </tr>
  );
}

export function DevicesPage() {
  const house = useHouse();
  const nav = useNavigation();
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lastScan, setLastScan] = useState<number | null>(null);
  const [sort, setSort] = useState<SortState | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    void house.load();
  }, [house]);

  const plan = house.plan ?? null;
  const devices = plan?.devices ?? [];
  const counts = presence_counts(devices, now);
  const gone = counts.gone;

  const scan = async () => {
    setScanning(true);
    setError(null);
    try {
      await house.load();
      const rows = await call("lan_scan");
      const at = Date.now();
      house.set_house((current) => merge_scan(current, rows, at));
      setLastScan(at);
      setNow(at);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setScanning(false);
    }
  };

  const change = (id: string, fn: (d: HouseDevice) => HouseDevice) =>
    house.set_house((current) => (current ? { ...current, devices: current.devices.map((d) => (d.id === id ? fn(d) : d)) } : current));
  const remove = (id: string) => house.set_house((current) => (current ? { ...current, devices: current.devices.filter((d) => d.id !== id) } : current));
  const removeGone = () => {
    const at = Date.now();
    house.set_house((current) => (current ? { ...current, devices: current.devices.filter((d) => presence(d, at) !== "gone") } : current));
  };

  const shown = plan ? sort_devices(devices, plan.rooms, sort, now) : [];

  return (
    <div className="page-body devices-page">
      <PageHeader title="Devices" sub="Devices Tovrin has found on your home network. It scans only when you ask." />
      {plan && plan.rooms.length > 0 && plan.locked !== true ? (
        <div className="house-notice">
          <span>Lock the design first to place devices.</span>
          <button type="button" className="button" onClick={() => nav.setHouseholdSection("house")}>
            Open the House
          </button>
        </div>
      ) : null}
      <div className="devices-toolbar">
        <button type="button" className="button primary" {...busyButton(scanning, () => void scan())}>
          {scanning ? "Scanning…" : devices.length === 0 ? "Scan My Network" : "Scan Again"}
        </button>
        {gone > 0 ? (
          <button type="button" className="button" onClick={removeGone}>
            {`Remove ${plural(gone, "Gone Device")}`}
          </button>
        ) : null}
        {lastScan !== null ? <span className="device-muted">{`Last scan ${new Date(lastScan).toLocaleTimeString()}.`}</span> : null}
        <span className="devices-counts">{`${counts.answers} replied · ${counts.quiet} quiet · ${counts.gone} gone`}</span>
      </div>
      {error ? (
        <p className="devices-error" role="alert">
          {error}
        </p>
      ) : null}
      {devices.length > 0 && plan ? (
        <>
          <p className="devices-key">
            {PRESENCE_ORDER.map((p) => (
              <span key={p}>
                <Dot p={p} /> <b>{PRESENCE_LABEL[p]}</b>: {PRESENCE_TEXT[p]}.
                {p === "quiet" ? " A sleeping phone or a television on standby looks like this." : ""}{" "}
              </span>
            ))}
          </p>
          <table className="devices-table">
            <thead>
              <tr>
                {SORT_COLUMNS.map((c) => (
                  <th key={c.id} aria-sort={sort?.column === c.id ? (sort.dir === "asc" ? "ascending" : "descending") : undefined}>
                    <button type="button" className="devices-sort" aria-label={`Sort by ${c.label.toLowerCase()}`} onClick={() => setSort((s) => next_sort(s, c.id))}>
                      {c.label}
                      {sort?.column === c.id ? (sort.dir === "asc" ? " ↑" : " ↓") : ""}
                    </button>
                  </th>
                ))}
                <th>
                  <span className="sr-only">Remove</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {shown.map((d) => (
                <DeviceRow key={d.id} d={d} plan={plan} now={now} change={change} remove={remove} />
              ))}
            </tbody>
          </table>
        </>
      ) : !scanning ? (
        <p className="devices-empty">
          No devices yet. Press Scan My Network. Tovrin looks for devices on your home network and asks each one its name. The scan stays on your home network.
        </p>
      ) : null}
    </div>
  );
}
