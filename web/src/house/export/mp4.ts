// The MP4 file a clip export is written as: one H.264 video track, no sound,
// every frame in one chunk after the header boxes. All integers big-endian;
// a box is its 32-bit size (with the 8-byte header), its type and content.

export interface EncodedFrame {
  data: Uint8Array;
  key: boolean;
}

export interface Mp4Track {
  width: number;
  height: number;
  fps: number;
  /** The encoder's decoder configuration (the avcC record). */
  avcC: Uint8Array;
  frames: readonly EncodedFrame[];
}

class Out {
  parts: number[] = [];
  u8(v: number) {
    this.parts.push(v & 0xff);
  }
  u16(v: number) {
    this.u8(v >>> 8);
    this.u8(v);
  }
  u32(v: number) {
    this.u16(v >>> 16);
    this.u16(v);
  }
  text(s: string) {
    for (const c of s) this.u8(c.charCodeAt(0));
  }
  zeros(n: number) {
    for (let i = 0; i < n; i++) this.u8(0);
  }
  bytes(b: ArrayLike<number>) {
    for (let i = 0; i < b.length; i++) this.u8(b[i]);
  }
}

type Content = (o: Out) => void;

function box(type: string, content: Content | Uint8Array[]): Uint8Array {
  let body: Uint8Array;
  if (Array.isArray(content)) {
    const n = content.reduce((a, c) => a + c.length, 0);
    body = new Uint8Array(n);
    let at = 0;
    for (const c of content) {
      body.set(c, at);
      at += c.length;
    }
  } else {
    const o = new Out();
    content(o);
    body = Uint8Array.from(o.parts);
  }
  const out = new Uint8Array(8 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, out.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  return out;
}

const full = (version: number, flags: number, rest: Content): Content => (o) => {
  o.u8(version);
  o.u8(flags >>> 16);
  o.u16(flags);
  rest(o);
};

const matrix = (o: Out) => [0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000].forEach((v) => o.u32(v));

/** The whole file: ftyp, moov, then mdat with every frame's data in order. */
export function write_mp4(track: Mp4Track): Uint8Array {
  const n = track.frames.length;
  const movieDuration = Math.round((n * 1000) / track.fps);
  const timescale = track.fps * 1000;
  const ftyp = box("ftyp", (o) => {
    o.text("isom");
    o.u32(512);
    o.text("isomiso2avc1mp41");
  });
  const mvhd = box("mvhd", full(0, 0, (o) => {
    o.u32(0);
    o.u32(0);
    o.u32(1000);
    o.u32(movieDuration);
    o.u32(0x00010000);
    o.u16(0x0100);
    o.zeros(10);
    matrix(o);
    o.zeros(24);
    o.u32(2);
  }));
  const tkhd = box("tkhd", full(0, 3, (o) => {
    o.u32(0);
    o.u32(0);
    o.u32(1);
    o.u32(0);
    o.u32(movieDuration);
    o.zeros(8);
    o.u16(0);
    o.u16(0);
    o.u16(0);
    o.u16(0);
    matrix(o);
    o.u32(track.width * 0x10000);
    o.u32(track.height * 0x10000);
  }));
  const mdhd = box("mdhd", full(0, 0, (o) => {
    o.u32(0);
    o.u32(0);
    o.u32(timescale);
    o.u32(n * 1000);
    o.u16(21956);
    o.u16(0);
  }));
  const hdlr = box("hdlr", full(0, 0, (o) => {
    o.u32(0);
    o.text("vide");
    o.zeros(12);
    o.text("VideoHandler");
    o.u8(0);
  }));
  const vmhd = box("vmhd", full(0, 1, (o) => o.zeros(8)));
  const dinf = box("dinf", [box("dref", full(0, 0, (o) => {
    o.u32(1);
    o.bytes(box("url ", full(0, 1, () => undefined)));
  }))]);
  const avc1 = box("avc1", (o) => {
    o.zeros(6);
    o.u16(1);
    o.zeros(16);
    o.u16(track.width);
    o.u16(track.height);
    o.u32(0x00480000);
    o.u32(0x00480000);
    o.u32(0);
    o.u16(1);
    o.zeros(32);
    o.u16(24);
    o.u16(0xffff);
    o.bytes(box("avcC", [track.avcC]));
  });
  const stsd = box("stsd", full(0, 0, (o) => {
    o.u32(1);
    o.bytes(avc1);
  }));
  const stts = box("stts", full(0, 0, (o) => {
    o.u32(1);
    o.u32(n);
    o.u32(1000);
  }));
  const keys = track.frames.flatMap((f, i) => (f.key ? [i + 1] : []));
  const stss = box("stss", full(0, 0, (o) => {
    o.u32(keys.length);
    keys.forEach((k) => o.u32(k));
  }));
  const stsc = box("stsc", full(0, 0, (o) => {
    o.u32(1);
    o.u32(1);
    o.u32(n);
    o.u32(1);
  }));
  const stsz = box("stsz", full(0, 0, (o) => {
    o.u32(0);
    o.u32(n);
    track.frames.forEach((f) => o.u32(f.data.length));
  }));
  const build_moov = (offset: number) => {
    const stco = box("stco", full(0, 0, (o) => {
      o.u32(1);
      o.u32(offset);
    }));
    const stbl = box("stbl", [stsd, stts, stss, stsc, stsz, stco]);
    const minf = box("minf", [vmhd, dinf, stbl]);
    const mdia = box("mdia", [mdhd, hdlr, minf]);
    const trak = box("trak", [tkhd, mdia]);
    return box("moov", [mvhd, trak]);
  };
  // The chunk offset does not change the moov's size, so one trial fixes it.
  const moov = build_moov(ftyp.length + build_moov(0).length + 8);
  const dataSize = track.frames.reduce((a, f) => a + f.data.length, 0);
  const out = new Uint8Array(ftyp.length + moov.length + 8 + dataSize);
  out.set(ftyp, 0);
  out.set(moov, ftyp.length);
  let at = ftyp.length + moov.length;
  new DataView(out.buffer).setUint32(at, 8 + dataSize);
  out.set([0x6d, 0x64, 0x61, 0x74], at + 4);
  at += 8;
  for (const f of track.frames) {
    out.set(f.data, at);
    at += f.data.length;
  }
  return out;
}

/** Base64 of a file, written by the web view's own reader (a script's loop over megabytes takes it most of a second). */
export function base64_of(file: Uint8Array | Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = reader.result as string;
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(file instanceof Blob ? file : new Blob([file as Uint8Array<ArrayBuffer>]));
  });
}
