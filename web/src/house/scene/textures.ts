// The scene's tiny pixel textures and its matte materials. Textures are
// drawn once per kind and colour (the ground's once per size) and kept;
// materials are made once per look and kept while the scene draws them.
// Every material is the same kind of surface to the renderer (a texture, a
// colour, blended), so a house links one program for all it draws.

import * as THREE from "three";

const EARTH_SPECKLE = 0.08;

export type TextureKind =
  | "planks" | "tiles" | "plaster" | "wallpaper" | "shingles" | "grass" | "earth" | "window" | "door" | "garden"
  | "water" | "concrete" | "asphalt" | "siding" | "brick" | "stucco" | "garage4" | "garage8" | "bark" | "leaves" | "fence";

/** The speckle hash: a repeatable noise in 0..1. */
export const speckle = (x: number, y: number, seed: number) => {
  const v = Math.sin(x * 12.9898 + y * 78.233 + seed) * 43758.5453;
  return v - Math.floor(v);
};

/** Toward white for a positive amount, toward black for a negative one. */
export function shade(hex: string, amount: number): string {
  const n = parseInt(hex.slice(1, 7), 16);
  const ch = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => Math.round(amount >= 0 ? c + (255 - c) * amount : c * (1 + amount)));
  return `#${ch.map((c) => Math.max(0, Math.min(255, c)).toString(16).padStart(2, "0")).join("")}`;
}

/** A colour mixed part of the way toward another. */
export function mix(a: string, b: string, t: number): string {
  const ca = new THREE.Color(a);
  return `#${ca.lerp(new THREE.Color(b), t).getHexString()}`;
}

/** Rec. 709 luminance of an sRGB colour. */
export function luminance(hex: string): number {
  const c = new THREE.Color(hex);
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

/** The colour of texel (x, y) of a speckled texture: the base shaded by the speckle hash. */
const speckled = (base: string, amount: number, seed: number, x: number, y: number) => shade(base, (speckle(x, y, seed) - 0.5) * amount);

const cache = new Map<string, THREE.Texture>();

function draw(kind: TextureKind, colour: string, accent: string): HTMLCanvasElement {
  const tall = kind === "wallpaper" || kind === "plaster" || kind === "siding" || kind === "brick" || kind === "stucco";
  const W = 16;
  const H = tall ? 32 : 16;
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const g = canvas.getContext("2d")!;
  const px = (x: number, y: number, c: string, w = 1, h = 1) => {
    g.fillStyle = c;
    g.fillRect(x, y, w, h);
  };
  const speckles = (base: string, amount: number, seed: number) => {
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) px(x, y, speckled(base, amount, seed, x, y));
  };
  switch (kind) {
    case "planks":
      speckles(colour, 0.12, 1);
      for (let b = 0; b < 4; b++) px(0, b * 4 + 3, shade(colour, -0.3), W);
      px(5, 1, shade(colour, -0.35));
      px(11, 9, shade(colour, -0.35));
      break;
    case "tiles":
      speckles(colour, 0.06, 2);
      px(0, 7, shade(colour, -0.2), W);
      px(0, 15, shade(colour, -0.2), W);
      px(7, 0, shade(colour, -0.2), 1, H);
      px(15, 0, shade(colour, -0.2), 1, H);
      break;
    case "plaster":
      speckles(colour, 0.05, 3);
      px(0, H - 3, shade(colour, -0.35), W, 3);
      break;
    case "wallpaper":
      speckles(colour, 0.03, 4);
      for (let x = 0; x < W; x += 4) px(x, 0, shade(colour, -0.06), 1, H);
      px(0, 12, accent, W, 2);
      px(0, H - 3, shade(colour, -0.35), W, 3);
      break;
    case "shingles":
      speckles(colour, 0.1, 5);
      for (let r = 0; r < 4; r++) {
        px(0, r * 4 + 3, shade(colour, -0.3), W);
        for (let x = (r % 2) * 2; x < W; x += 4) px(x, r * 4, shade(colour, -0.2), 1, 3);
      }
      break;
    case "grass":
      speckles("#5e8f3c", 0.22, 6);
      break;
    case "earth":
      speckles(colour, EARTH_SPECKLE, 7);
      break;
    case "window":
      px(0, 0, "#3a3f4a", W, H);
      px(1, 1, "#8fc7ea", 14, 14);
      px(2, 2, shade("#8fc7ea", 0.45), 3, 1);
      px(2, 3, shade("#8fc7ea", 0.45), 1, 3);
      px(7, 1, "#3a3f4a", 2, 14);
      px(1, 7, "#3a3f4a", 14, 2);
      break;
    case "door":
      speckles(colour, 0.05, 8);
      px(3, 2, shade(colour, -0.18), 4, 5);
      px(9, 2, shade(colour, -0.18), 4, 5);
      px(3, 9, shade(colour, -0.18), 4, 5);
      px(9, 9, shade(colour, -0.18), 4, 5);
      px(12, 8, "#d4af37", 2, 1);
      break;
    case "garden":
      px(0, 0, "#5a4330", W, H);
      for (let r = 0; r < 3; r++) for (let x = 1; x < W; x += 3) px(x, r * 5 + 2, speckle(x, r, 9) > 0.5 ? "#4f7a3a" : "#6aa44a", 2, 2);
      break;
    case "water":
      speckles("#4aa3df", 0.1, 10);
      px(3, 4, shade("#4aa3df", 0.4), 4, 1);
      px(9, 11, shade("#4aa3df", 0.4), 4, 1);
      break;
    case "concrete":
      speckles("#b9b9b4", 0.08, 11);
      break;
    case "asphalt":
      speckles("#55585d", 0.14, 12);
      break;
    case "siding":
      speckles(colour, 0.03, 13);
      for (let y = 3; y < H; y += 4) px(0, y, shade(colour, -0.18), W);
      break;
    case "brick":
      px(0, 0, shade(colour, 0.35), W, H);
      for (let r = 0; r < H / 4; r++)
        for (let b = 0; b < 3; b++) px(((r % 2) * 4 + b * 8) % W, r * 4, shade(colour, (speckle(b, r, 14) - 0.5) * 0.2), 7, 3);
      break;
    case "stucco":
      speckles(colour, 0.08, 15);
      break;
    case "garage4":
    case "garage8": {
      const cols = kind === "garage4" ? 4 : 8;
      const cw = W / cols;
      px(0, 0, colour, W, H);
      for (let c = 0; c < cols; c++)
        for (let r = 0; r < 4; r++) px(c * cw + 0.5, r * 4 + 0.5, r === 0 ? "#9fb6c6" : shade(colour, -0.1), cw - 1, 3);
      break;
    }
    case "bark":
      speckles("#6b5442", 0.2, 16);
      break;
    case "leaves":
      speckles(colour, 0.3, 17);
      break;
    case "fence":
      speckles(colour, 0.08, 18);
      for (let x = 3; x < W; x += 4) px(x, 0, shade(colour, -0.35), 1, H);
      break;
  }
  return canvas;
}

/** The texture of a kind in a colour, drawn once and kept. */
export function texture(kind: TextureKind, colour = "#ffffff", accent = "#ffffff"): THREE.Texture {
  const key = `${kind}|${colour}|${accent}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const t = new THREE.CanvasTexture(draw(kind, colour, accent));
  t.magFilter = THREE.NearestFilter;
  t.minFilter = THREE.NearestFilter;
  t.generateMipmaps = false;
  t.wrapS = THREE.RepeatWrapping;
  t.wrapT = THREE.RepeatWrapping;
  t.colorSpace = THREE.SRGBColorSpace;
  cache.set(key, t);
  return t;
}

/** One white texel: the texture of a plain colour. */
const white = (() => {
  let t: THREE.Texture | null = null;
  return () => {
    if (!t) {
      t = new THREE.DataTexture(new Uint8Array([255, 255, 255, 255]), 1, 1);
      t.colorSpace = THREE.SRGBColorSpace;
      t.needsUpdate = true;
    }
    return t;
  };
})();

/**
 * The ground: the earth texture in a colour once per tile over w by h tiles,
 * its alpha going from opaque inside to clear over the outer `edge` tiles
 * with a smoothstep. Made once per size and kept.
 */
export function ground_texture(colour: string, w: number, h: number, edge: number): THREE.Texture {
  const key = `ground|${colour}|${w}x${h}|${edge}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const T = 16;
  const tile = new Uint8Array(T * T * 3);
  for (let y = 0; y < T; y++)
    for (let x = 0; x < T; x++) {
      const n = parseInt(speckled(colour, EARTH_SPECKLE, 7, x, y).slice(1), 16);
      tile.set([(n >> 16) & 255, (n >> 8) & 255, n & 255], (y * T + x) * 3);
    }
  const W = w * T, H = h * T;
  const data = new Uint8Array(W * H * 4);
  const smooth = (t: number) => t * t * (3 - 2 * t);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const d = Math.min(x + 0.5, y + 0.5, W - x - 0.5, H - y - 0.5) / T;
      // Rows bottom up, as the texture is read.
      const at = ((H - 1 - y) * W + x) * 4;
      const texel = ((y % T) * T + (x % T)) * 3;
      data[at] = tile[texel];
      data[at + 1] = tile[texel + 1];
      data[at + 2] = tile[texel + 2];
      data[at + 3] = Math.round(smooth(Math.min(1, d / edge)) * 255);
    }
  const t = new THREE.DataTexture(data, W, H);
  t.colorSpace = THREE.SRGBColorSpace;
  t.needsUpdate = true;
  cache.set(key, t);
  return t;
}

/**
 * A matte material of a texture in a colour. It blends: a texel of full alpha
 * blends to itself, and the ground's fading edge is the same surface to the
 * renderer as the rest.
 */
const matte = (map: THREE.Texture, color = "#ffffff") => new THREE.MeshStandardMaterial({ map, color, roughness: 0.95, metalness: 0, blending: THREE.CustomBlending });

/** The scene's materials, all matte, one per look, shared by every part that draws it and kept while a build draws them; dispose() frees them (the textures stay cached). */
export class Materials {
  private made = new Map<string, THREE.MeshStandardMaterial>();
  private copies = 0;

  plain(colour: string, options: { context?: boolean; emissive?: string } = {}): THREE.MeshStandardMaterial {
    const key = `plain|${colour}|${options.context ? 1 : 0}|${options.emissive ?? ""}`;
    return this.get(key, () => {
      let c = colour;
      if (options.context) {
        const col = new THREE.Color(colour);
        const hsl = { h: 0, s: 0, l: 0 };
        col.getHSL(hsl);
        col.setHSL(hsl.h, hsl.s * 0.45, Math.min(1, hsl.l + (1 - hsl.l) * 0.25));
        c = `#${col.getHexString()}`;
      }
      const m = matte(white(), c);
      if (options.emissive) {
        m.emissive = new THREE.Color(options.emissive);
        m.emissiveIntensity = 0.8;
      }
      return m;
    });
  }

  textured(kind: TextureKind, colour: string, accent = "#ffffff"): THREE.MeshStandardMaterial {
    return this.get(`tex|${kind}|${colour}|${accent}`, () => matte(texture(kind, colour, accent)));
  }

  /** The ground round the house, w by h tiles; it writes no depth, being drawn first under all the rest. */
  ground(colour: string, w: number, h: number): THREE.MeshStandardMaterial {
    return this.get(`ground|${colour}|${w}x${h}`, () => {
      const m = matte(ground_texture(colour, w, h, 4));
      m.depthWrite = false;
      return m;
    });
  }

  private get(key: string, make: () => THREE.MeshStandardMaterial): THREE.MeshStandardMaterial {
    let m = this.made.get(key);
    if (!m) {
      m = make();
      this.made.set(key, m);
    }
    return m;
  }

  /** A private copy (for glowing a selection without touching the shared one). */
  own(m: THREE.MeshStandardMaterial): THREE.MeshStandardMaterial {
    const c = m.clone();
    this.made.set(`own|${this.copies++}`, c);
    return c;
  }

  /** The end of a build: the materials nothing draws any more are disposed of. */
  settle(drawn: ReadonlySet<THREE.Material>): void {
    for (const [key, m] of this.made) {
      if (drawn.has(m)) continue;
      m.dispose();
      this.made.delete(key);
    }
  }

  dispose(): void {
    for (const m of this.made.values()) m.dispose();
    this.made.clear();
  }
}
