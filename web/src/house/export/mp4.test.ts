// The clip's MP4: its boxes and numbers on fixed encoder output, and a file
// of 240 real H.264 frames (from ffmpeg's encoder) read back by ffprobe.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { base64_of, write_mp4, type EncodedFrame } from "./mp4";
import { CLIP_FRAMES, frame_time } from "./exportLogic";

interface Box {
  type: string;
  at: number;
  size: number;
}

const CONTAINERS = new Set(["moov", "trak", "mdia", "minf", "dinf", "stbl"]);

function boxes(bytes: Uint8Array, begin = 0, end = bytes.length, path = "", out = new Map<string, Box>()): Map<string, Box> {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  for (let at = begin; at + 8 <= end; ) {
    const size = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const name = path ? `${path}/${type}` : type;
    out.set(name, { type, at, size });
    if (CONTAINERS.has(type)) boxes(bytes, at + 8, at + size, name, out);
    if (type === "stsd") boxes(bytes, at + 16, at + size, name, out);
    if (type === "avc1") boxes(bytes, at + 8 + 78, at + size, name, out);
    at += size;
  }
  return out;
}

function u32s(bytes: Uint8Array, b: Box, from: number, count: number): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return Array.from({ length: count }, (_, i) => view.getUint32(b.at + from + 4 * i));
}

const fixedFrames = (): EncodedFrame[] =>
  Array.from({ length: CLIP_FRAMES }, (_, i) => ({ data: new Uint8Array([i & 0xff, 1, 2, 3, 4].slice(0, 1 + (i % 5))), key: frame_time(i).key }));

describe("write_mp4 on fixed encoder output", () => {
  const frames = fixedFrames();
  const file = write_mp4({ width: 1920, height: 1080, fps: 30, avcC: new Uint8Array([1, 0x42, 0xe0, 0x28, 0xff]), frames });
  const map = boxes(file);

  it("lays out ftyp, moov and mdat with the header numbers", () => {
    expect([...map.keys()].filter((k) => !k.includes("/"))).toEqual(["ftyp", "moov", "mdat"]);
    expect(String.fromCharCode(...file.subarray(8, 32))).toBe("isom\0\0\u0002\0isomiso2avc1mp41");
    const mvhd = map.get("moov/mvhd")!;
    expect(mvhd.size).toBe(108);
    // version+flags, creation, modification, timescale, duration, rate
    expect(u32s(file, mvhd, 8, 6)).toEqual([0, 0, 0, 1000, 8000, 0x00010000]);
    expect(u32s(file, mvhd, 8 + 96, 1)).toEqual([2]);
    const tkhd = map.get("moov/trak/tkhd")!;
    expect(u32s(file, tkhd, 8, 6)).toEqual([3, 0, 0, 1, 0, 8000]);
    expect(u32s(file, tkhd, tkhd.size - 8, 2)).toEqual([1920 << 16, 1080 * 65536]);
    const mdhd = map.get("moov/trak/mdia/mdhd")!;
    expect(u32s(file, mdhd, 8, 5)).toEqual([0, 0, 0, 30_000, 240_000]);
    expect(new DataView(file.buffer).getUint16(mdhd.at + 28)).toBe(21956);
    const hdlr = map.get("moov/trak/mdia/hdlr")!;
    expect(String.fromCharCode(...file.subarray(hdlr.at + 16, hdlr.at + 20))).toBe("vide");
    expect(String.fromCharCode(...file.subarray(hdlr.at + 32, hdlr.at + hdlr.size))).toBe("VideoHandler\0");
  });

  it("writes the sample tables of 240 frames", () => {
    const stbl = "moov/trak/mdia/minf/stbl";
    expect(u32s(file, map.get(`${stbl}/stts`)!, 8, 4)).toEqual([0, 1, 240, 1000]);
    const stss = map.get(`${stbl}/stss`)!;
    expect(u32s(file, stss, 8, 10)).toEqual([0, 8, 1, 31, 61, 91, 121, 151, 181, 211]);
    expect(u32s(file, map.get(`${stbl}/stsc`)!, 8, 5)).toEqual([0, 1, 1, 240, 1]);
    const stsz = map.get(`${stbl}/stsz`)!;
    expect(u32s(file, stsz, 8, 3)).toEqual([0, 0, 240]);
    expect(u32s(file, stsz, 20, 240)).toEqual(frames.map((f) => f.data.length));
    const stco = map.get(`${stbl}/stco`)!;
    const [, , offset] = u32s(file, stco, 8, 3);
    expect(offset).toBe(map.get("ftyp")!.size + map.get("moov")!.size + 8);
    expect(Array.from(file.subarray(offset, offset + 3))).toEqual([0, 1, 1]);
    const avcC = map.get(`${stbl}/stsd/avc1/avcC`)!;
    expect(Array.from(file.subarray(avcC.at + 8, avcC.at + avcC.size))).toEqual([1, 0x42, 0xe0, 0x28, 0xff]);
    const mdat = map.get("mdat")!;
    expect(mdat.at + mdat.size).toBe(file.length);
  });

  it("gives clip frames their times and key frames", () => {
    expect(frame_time(0)).toEqual({ timestamp: 0, duration: 33333, key: true });
    expect(frame_time(1)).toEqual({ timestamp: 33333, duration: 33333, key: false });
    expect(frame_time(2).timestamp).toBe(66667);
    expect(frame_time(30).key).toBe(true);
    expect(frame_time(239).timestamp).toBe(7_966_667);
  });

  it("encodes Base64", async () => {
    const big = new Uint8Array(100_000).map((_, i) => i * 7);
    expect(await base64_of(big)).toBe(Buffer.from(big).toString("base64"));
  });
});

/** 240 frames from ffmpeg's H.264 encoder, as length-prefixed samples and an avcC record. */
function ffmpeg_frames(dir: string): { avcC: Uint8Array; frames: EncodedFrame[] } {
  const raw = join(dir, "clip.h264");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-frames:v", "240", "-c:v", "libx264", "-profile:v", "baseline", "-g", "30", "-bf", "0", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264", "-y", raw]);
  const bytes = new Uint8Array(readFileSync(raw));
  const nals: Uint8Array[] = [];
  let start = -1;
  for (let i = 0; i + 3 <= bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      if (start >= 0) nals.push(bytes.subarray(start, i > 0 && bytes[i - 1] === 0 ? i - 1 : i));
      start = i + 3;
      i += 2;
    }
  }
  if (start >= 0) nals.push(bytes.subarray(start));
  let sps: Uint8Array | null = null;
  let pps: Uint8Array | null = null;
  const frames: EncodedFrame[] = [];
  let current: Uint8Array[] = [];
  let key = false;
  const flush = () => {
    if (!current.length) return;
    const size = current.reduce((a, n) => a + 4 + n.length, 0);
    const data = new Uint8Array(size);
    let at = 0;
    for (const n of current) {
      new DataView(data.buffer).setUint32(at, n.length);
      data.set(n, at + 4);
      at += 4 + n.length;
    }
    frames.push({ data, key });
    current = [];
    key = false;
  };
  for (const n of nals) {
    const type = n[0] & 0x1f;
    if (type === 9) flush();
    else if (type === 7) sps ??= n;
    else if (type === 8) pps ??= n;
    else {
      if (type === 5) key = true;
      current.push(n);
    }
  }
  flush();
  const s = sps!, p = pps!;
  const avcC = new Uint8Array([1, s[1], s[2], s[3], 0xff, 0xe1, s.length >> 8, s.length & 0xff, ...s, 1, p.length >> 8, p.length & 0xff, ...p]);
  return { avcC, frames };
}

describe("write_mp4 on real H.264 frames", () => {
  it("reads back in ffprobe as one 8-second, 240-frame H.264 stream", { timeout: 60000 }, () => {
    const dir = mkdtempSync(join(tmpdir(), "tovrin-mp4-"));
    try {
      const { avcC, frames } = ffmpeg_frames(dir);
      expect(frames.length).toBe(240);
      const file = join(dir, "house.mp4");
      writeFileSync(file, write_mp4({ width: 320, height: 180, fps: 30, avcC, frames }));
      const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", "stream=codec_name,width,height,nb_read_frames,duration:format=nb_streams", "-of", "json", file]).toString());
      expect(probe.format.nb_streams).toBe(1);
      expect(probe.streams[0]).toMatchObject({ codec_name: "h264", width: 320, height: 180, nb_read_frames: "240", duration: "8.000000" });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
