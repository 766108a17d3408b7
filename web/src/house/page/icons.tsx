// The device icons: line drawings on a 24-unit square, stroke 1.8 with round
// ends, one per device kind. The Devices list, the editor and the stage all
// draw them from these paths (the stage through Path2D).

import type { DeviceKind } from "../plan/kinds";

/** Each kind's drawing as SVG path data in a 24 × 24 box. */
export const DEVICE_ICON_PATHS: Record<DeviceKind, readonly string[]> = {
  // A box with two antennas and two lights.
  router: ["M3 13h18v6H3z", "M7 13V7", "M17 13V7", "M7 16h.01", "M11 16h.01"],
  // A rounded square with three dots.
  hub: ["M7 4h10a3 3 0 0 1 3 3v10a3 3 0 0 1-3 3H7a3 3 0 0 1-3-3V7a3 3 0 0 1 3-3z", "M8 12h.01", "M12 12h.01", "M16 12h.01"],
  // A screen over a base line.
  computer: ["M4 5h16v10H4z", "M2 19h20"],
  phone: ["M8 2h8a1 1 0 0 1 1 1v18a1 1 0 0 1-1 1H8a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z", "M11 19h2"],
  tablet: ["M6 2h12a1 1 0 0 1 1 1v18a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1z", "M12 18.5h.01"],
  // A screen on a stand.
  tv: ["M3 5h18v11H3z", "M12 16v4", "M8 20h8"],
  // A tall box with a cone and a dot.
  speaker: ["M7 2h10v20H7z", "M12 10m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0", "M12 17h.01"],
  // A body with a lens and a bump.
  camera: ["M3 8h18v11H3z", "M8 8l1.5-3h5L16 8", "M12 13.5m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0"],
  // A bulb.
  light: ["M9 18h6", "M10 21h4", "M9 15a6 6 0 1 1 6 0v3H9z"],
  // A dial.
  thermostat: ["M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0", "M12 12m-5 0a5 5 0 1 0 10 0a5 5 0 1 0-10 0", "M12 12l3-3"],
  // A box with a round door.
  appliance: ["M4 2h16v20H4z", "M12 13m-5 0a5 5 0 1 0 10 0a5 5 0 1 0-10 0", "M7 5h.01", "M10 5h.01"],
  // A box with paper in and out.
  printer: ["M7 9V3h10v6", "M4 9h16v8H4z", "M7 14h10v7H7z"],
  // A gamepad.
  console: ["M7 7h10a5 5 0 0 1 0 10c-1.5 0-2.5-1-3-2h-4c-.5 1-1.5 2-3 2a5 5 0 0 1 0-10z", "M6 12h4", "M8 10v4", "M15 11h.01", "M17 13h.01"],
  // A chip with pins.
  iot: ["M7 7h10v10H7z", "M10 10h4v4h-4z", "M10 3v4", "M14 3v4", "M10 17v4", "M14 17v4", "M3 10h4", "M3 14h4", "M17 10h4", "M17 14h4"],
  // A question mark in a circle.
  unknown: ["M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0", "M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6", "M12 17h.01"],
};

/** The paths of a kind; anything that is not a device kind draws the unknown icon. */
export function device_icon_paths(kind: string): readonly string[] {
  return Object.hasOwn(DEVICE_ICON_PATHS, kind) ? DEVICE_ICON_PATHS[kind as DeviceKind] : DEVICE_ICON_PATHS.unknown;
}

export function DeviceIcon(props: { kind: string; size?: number; title?: string }) {
  const size = props.size ?? 20;
  return (
    <svg
      className="device-icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      role={props.title ? "img" : undefined}
      aria-label={props.title}
      aria-hidden={props.title ? undefined : true}
    >
      {device_icon_paths(props.kind).map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
