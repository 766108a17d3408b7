// The export benchmark's page side, bundled with three.js as the page is:
// Tovrin's clip and picture as the export sheet makes them, their parts
// timed one by one, and the bare page drawing the same boxes. Frames and
// files go to the benchmark's loopback server, which runs the peers on them.
/* eslint-disable */
// @ts-nocheck
import * as THREE from "three";
import { layout_for } from "../src/house/plan/layouts";
import { build_scene, dispose_view, new_view } from "../src/house/scene/scene";
import { shown } from "../src/house/scene/views";
import { ClipEncoder, Composer, clip_codec, make_clip, make_picture, png_of, wordmarks } from "../src/house/export/exportDraw";
import { base64_of } from "../src/house/export/mp4";
import { CLIP_FRAMES, CLIP_SIZES, PICTURE_SIZES, frame_time } from "../src/house/export/exportLogic";
import { bare_view } from "./house-export-bare";

export const plan = () => layout_for("two-storey").plan;
const options = (shape) => ({ cutaway: "dollhouse", slice: 0.6, floor: -1, shape, roomNames: true });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const put = (name, body, append = false) => fetch(`/${append ? "append" : "put"}/${name}`, { method: "POST", body }).then((r) => r.ok || Promise.reject(new Error(`put ${name}: ${r.status}`)));
const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const finish = (canvas) => {
  const gl = canvas.getContext("webgl2");
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
};

/** The scene's boxes by colour: each 24-corner run of a mesh's geometry (a box as the scene writes it), else the mesh's own box. */
export function scene_boxes() {
  const view = new_view();
  build_scene(view, plan(), []);
  view.scene.updateMatrixWorld(true);
  const groups = new Map();
  const v = new THREE.Vector3();
  let meshes = 0;
  view.scene.traverse((o) => {
    if (!o.isMesh || !shown(o) || Array.isArray(o.material)) return;
    meshes++;
    const colour = `#${o.material.color ? o.material.color.getHexString() : "cccccc"}`;
    const list = groups.get(colour) ?? [];
    groups.set(colour, list);
    const pos = o.geometry.attributes.position;
    const run = pos.count % 24 === 0 ? 24 : pos.count;
    for (let s = 0; s < pos.count; s += run) {
      const box = new THREE.Box3();
      for (let k = s; k < s + run; k++) box.expandByPoint(v.fromBufferAttribute(pos, k).applyMatrix4(o.matrixWorld));
      list.push(...box.min.toArray(), ...box.max.toArray());
    }
  });
  dispose_view(view);
  const out = [...groups].map(([colour, boxes]) => ({ colour, boxes: boxes.map((x) => Math.round(x * 1000) / 1000) }));
  return { groups: out, boxes: out.reduce((a, g) => a + g.boxes.length / 6, 0), meshes };
}

/** The bare page's median frame at W by H (drawn and finished), and its first frame on a new renderer. */
function bare(W, H, frames) {
  const { groups, boxes } = scene_boxes();
  let t = performance.now();
  const view = bare_view(undefined, groups, W, H, true);
  view.draw(0);
  finish(view.renderer.domElement);
  const first = performance.now() - t;
  const xs = [];
  for (let i = 0; i < frames; i++) {
    t = performance.now();
    view.draw(i / CLIP_FRAMES);
    finish(view.renderer.domElement);
    xs.push(performance.now() - t);
  }
  const calls = view.renderer.info.render.calls;
  view.dispose();
  return { first, frame: median(xs.slice(3)), calls, boxes };
}

/** Tovrin's clip of the shape: whole, then drawing alone (the frames sent for the encoders), the bare page, and encoding the same frames alone. */
export async function clip(shape) {
  const { w, h } = CLIP_SIZES[shape];
  let data = "";
  let t = performance.now();
  await make_clip(plan(), options(shape), () => undefined, async (d) => ((data = d), ""));
  const whole = performance.now() - t;
  await put(`tovrin-${shape}.mp4`, bytes(data));

  const mark = await wordmarks();
  const composer = new Composer(plan(), options(shape), w, h, true);
  const draw = [], hand = [], scene = [], labels = [];
  for (let i = 0; i < CLIP_FRAMES; i++) {
    t = performance.now();
    const canvas = composer.draw(i / CLIP_FRAMES, true, mark);
    const t1 = performance.now();
    new VideoFrame(canvas, { timestamp: frame_time(i).timestamp }).close();
    hand.push(performance.now() - t1);
    draw.push(t1 - t);
    await put(`frames-${shape}.rgba`, canvas.getContext("2d").getImageData(0, 0, w, h).data, true);
  }
  // The 3D view alone and the room labels alone, on a few frames.
  for (let i = 0; i < 20; i++) {
    t = performance.now();
    finish(composer.view.draw(i / 20));
    scene.push(performance.now() - t);
    t = performance.now();
    composer.view.room_labels(i / 20);
    labels.push(performance.now() - t);
  }
  composer.dispose();
  return { size: [w, h], bitrate: CLIP_SIZES[shape].bitrate, whole, draw: median(draw), hand: median(hand), scene: median(scene.slice(3)), labels: median(labels.slice(3)), bare: bare(w, h, 23), bytes: data.length * 0.75 };
}

/** Encodes the benchmark's I420 frames of the shape with the clip's encoder: the milliseconds from the first frame to the MP4. */
export async function encode(shape) {
  const { w, h } = CLIP_SIZES[shape];
  const size = (w * h * 3) / 2;
  const all = new Uint8Array(await (await fetch(`/get/frames-${shape}.yuv`)).arrayBuffer());
  if (all.length !== size * CLIP_FRAMES) throw new Error(`${all.length} bytes of frames`);
  const config = await clip_codec(shape);
  const t = performance.now();
  const encoder = new ClipEncoder(config, CLIP_FRAMES);
  try {
    for (let i = 0; i < CLIP_FRAMES; i++) {
      const f = frame_time(i);
      await encoder.add(new VideoFrame(all.subarray(i * size, (i + 1) * size), { format: "I420", codedWidth: w, codedHeight: h, timestamp: f.timestamp, duration: f.duration }), i);
    }
    const file = await encoder.finish();
    const ms = performance.now() - t;
    await put(`encoded-${shape}.mp4`, file);
    return { ms, config: { ...config, avc: undefined } };
  } finally {
    encoder.close();
  }
}

/** Tovrin's picture of the shape at its first size: whole, then its parts, the bare page's first frame at that size, and the pixels for the peer. */
export async function picture(shape) {
  const { w, h } = PICTURE_SIZES[shape][0];
  let data = "";
  let t = performance.now();
  await make_picture(plan(), options(shape), [{ w, h }], async (d) => ((data = d), ""));
  const whole = performance.now() - t;
  await put(`tovrin-${shape}.png`, bytes(data));
  const mark = await wordmarks();
  t = performance.now();
  const composer = new Composer(plan(), options(shape), w, h, false);
  const made = performance.now() - t;
  t = performance.now();
  const canvas = composer.draw(0, true, mark);
  const drawn = performance.now() - t;
  t = performance.now();
  const file = await png_of(canvas);
  const png = performance.now() - t;
  t = performance.now();
  await base64_of(file);
  const text = performance.now() - t;
  await put(`picture-${shape}.rgba`, canvas.getContext("2d").getImageData(0, 0, w, h).data);
  t = performance.now();
  composer.dispose();
  const freed = performance.now() - t;
  return { size: [w, h], whole, made, drawn, png, text, freed, bare: bare(w, h, 0).first, bytes: data.length * 0.75 };
}
