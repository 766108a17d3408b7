// Portraits of the stock staff members, by staff id.

import archivist from "../assets/staff-archivist.png";
import builder from "../assets/staff-builder.png";
import familyEducator from "../assets/staff-family-educator.png";
import gardenLawn from "../assets/staff-garden-lawn.png";
import homeAccountant from "../assets/staff-home-accountant.png";
import homeChef from "../assets/staff-home-chef.png";
import propertyRecords from "../assets/staff-property-records.png";

export const PORTRAITS: Readonly<Record<string, string>> = {
  archivist,
  builder,
  "family-educator": familyEducator,
  "garden-lawn": gardenLawn,
  "home-accountant": homeAccountant,
  "home-chef": homeChef,
  "property-records": propertyRecords,
};

export function portraitFor(staffId: string): string | undefined {
  return PORTRAITS[staffId];
}
