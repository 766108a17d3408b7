// The looks as the Appearance page and the setup show them: name, note and
// swatch, in the order they are offered.

import type { ThemeId } from "./theme";

export interface ThemeInfo {
  id: ThemeId;
  label: string;
  note: string;
  setupNote: string;
  swatch: [string, string, string] | "split";
}

export const THEMES: ThemeInfo[] = [
  { id: "tovrin", label: "Tovrin", note: "Navy and gold", setupNote: "Navy and gold", swatch: ["#0b132b", "#22335a", "#d4af37"] },
  { id: "system", label: "System", note: "Follows this computer, light or dark", setupNote: "Follow this computer", swatch: "split" },
  { id: "light", label: "Light", note: "White with navy text", setupNote: "White", swatch: ["#f8fafc", "#e8ecf0", "#2c4170"] },
  { id: "dark", label: "Dark", note: "Black with green accents", setupNote: "Black", swatch: ["#0a0a0b", "#232326", "#3ddc84"] },
  { id: "dusk", label: "Dusk", note: "Purple and gold", setupNote: "Purple and gold", swatch: ["#150e26", "#2f2150", "#d4af37"] },
  { id: "hearth", label: "Hearth", note: "Maroon and gold", setupNote: "Maroon and gold", swatch: ["#1c0e14", "#42202e", "#d4af37"] },
  { id: "orchard", label: "Orchard", note: "Forest and gold", setupNote: "Forest and gold", swatch: ["#0d1a14", "#20382a", "#d4af37"] },
  { id: "blossom", label: "Blossom", note: "Rose", setupNote: "Rose", swatch: ["#fdf5f2", "#f7e5df", "#9d3b5c"] },
  { id: "morning", label: "Good Morning", note: "Cream", setupNote: "Cream", swatch: ["#fdfaef", "#f6eed6", "#6f4b1f"] },
];
