// Benchmark (not a test): the house exports in headless Chromium with WebGL
// on SwiftShader, each beside the tool a household would use instead, in one
// run, with the load average:
//  - the clip (240 frames, square 1080 by 1080 and wide 1920 by 1080) as the
//    export sheet makes it, whole, beside ffmpeg's libx264 with one thread on
//    its frames (goal: within 2 times); its drawing alone beside a bare
//    three.js page drawing the same boxes at that size (goal: within 1.5
//    times); its encoding alone, the clip's encoder on the same frames as
//    I420, beside the same x264 (goal: within 1.5 times);
//  - the picture (2048 by 2048 and 2048 by 1280) beside the bare page's first
//    frame at that size plus ffmpeg's PNG encode of the same pixels (goal:
//    within 1.5 times), with its stages timed;
//  - the stand-alone house page (the viewer build with the house in its
//    slot) beside the bare page built the same way into one file: bytes and
//    first frame from disk (goal: within 1.5 times).
// Every file made is checked (ffprobe, pngcheck) as the export cases check it.
// cd web && node e2e/house-export-bench.mjs   (BENCH_ONLY=square,wide,picture,page picks parts)

import { execFileSync, spawnSync } from "node:child_process";
import { createReadStream, createWriteStream, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";
import { launchBrowser, openPage } from "./harness.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const ONLY = (process.env.BENCH_ONLY ?? "square,wide,picture,page").split(",");
const LOADS = 5;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const ms = (x) => `${x.toFixed(0)} ms`;
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;
const ratio = (a, b, goal) => `ratio ${(a / b).toFixed(2)} (goal ≤ ${goal})`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Milliseconds a program takes, failing on a non-zero exit. */
function timed(program, args) {
  const t = performance.now();
  const r = spawnSync(program, args, { stdio: ["ignore", "ignore", "pipe"] });
  if (r.status !== 0) throw new Error(`${program} failed: ${r.stderr}`);
  return performance.now() - t;
}

function checkMp4(path, width) {
  const probe = execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames,width", "-of", "csv=p=0", path]).toString().trim();
  if (probe !== `h264,${width},240`) throw new Error(`${path}: ${probe}`);
}

/** The loopback server: the built files, and the page's uploads (put, append) and downloads (get) in `dir`. */
function serve(dir) {
  const server = createServer((req, res) => {
    const [, verb, name] = new URL(req.url, "http://127.0.0.1").pathname.split("/");
    const file = join(dir, name && !name.includes("..") ? name : verb || "index.html");
    if (req.method === "POST" && (verb === "put" || verb === "append")) {
      req.pipe(createWriteStream(file, { flags: verb === "append" ? "a" : "w" })).on("finish", () => res.writeHead(200).end());
      return;
    }
    try {
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".html") ? "text/html" : "application/octet-stream";
      res.writeHead(200, { "content-type": type, "content-length": statSync(file).size });
      createReadStream(file).pipe(res);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

/** One file of the script built from `entry`, minified as the page's are. */
async function bundle(entry, out) {
  await build({ configFile: false, publicDir: false, logLevel: "warn", build: { outDir: out, emptyOutDir: true, modulePreload: false, chunkSizeWarningLimit: 8192, rollupOptions: { input: entry, output: { entryFileNames: "main.js" } } } });
  const files = readdirSync(out, { recursive: true }).filter((f) => statSync(join(out, f)).isFile());
  if (files.length !== 1) throw new Error(`${entry} built as ${files.join(", ")}`);
  return readFileSync(join(out, "main.js"), "utf8");
}

/** The time from navigation to the frame after the page's first draw call, over fresh loads of a file. */
async function firstFrame(browser, path) {
  const page = await openPage(browser, pathToFileURL(path).href, {
    waitUntil: "commit",
    init: () => {
      const mark = () => {
        if (window.__drawn !== undefined) return;
        window.__drawn = performance.now();
        requestAnimationFrame(() => (window.__firstFrame = performance.now()));
      };
      for (const name of ["drawElements", "drawArrays", "drawElementsInstanced", "drawArraysInstanced"]) {
        const f = WebGL2RenderingContext.prototype[name];
        WebGL2RenderingContext.prototype[name] = function (...args) {
          mark();
          return f.apply(this, args);
        };
      }
    },
  });
  try {
    await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: 120000 });
    return await page.evaluate(() => ({ frame: window.__firstFrame, drawn: window.__drawn, ready: performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd }));
  } finally {
    await page.closeAll();
  }
}

const out = mkdtempSync(join(tmpdir(), "house-export-bench-"));
const { browser, close } = await launchBrowser({ webgl: true });
try {
  console.log(`house exports (load ${load()} at the start)`);
  await build({
    root: web,
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    build: { outDir: join(out, "files"), emptyOutDir: true, chunkSizeWarningLimit: 8192, lib: { entry: join(web, "e2e/house-export-bench-page.ts"), formats: ["es"], fileName: "bench" } },
  });
  const files = join(out, "files");
  writeFileSync(join(files, "index.html"), "<!doctype html><title>house export bench</title>");
  const server = await serve(files);
  const page = await openPage(browser, `${server.url}/`);
  const call = (fn, ...args) => page.evaluate(async ([fn, args]) => (await import("/bench.js"))[fn](...args), [fn, args]);
  try {
    for (const shape of ["square", "wide"].filter((x) => ONLY.includes(x))) {
      const c = await call("clip", shape);
      const [w, h] = c.size;
      checkMp4(join(files, `tovrin-${shape}.mp4`), w);
      const rgba = join(files, `frames-${shape}.rgba`);
      const yuv = join(files, `frames-${shape}.yuv`);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", `${w}x${h}`, "-i", rgba, "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv]);
      rmSync(rgba);
      const e = await call("encode", shape);
      checkMp4(join(files, `encoded-${shape}.mp4`), w);
      const x264 = timed("ffmpeg", ["-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", `${w}x${h}`, "-r", "30", "-i", yuv, "-c:v", "libx264", "-threads", "1", "-b:v", String(c.bitrate), "-g", "30", join(files, `x264-${shape}.mp4`)]);
      rmSync(yuv);
      console.log(`clip, ${shape} ${w} by ${h}, 240 frames (${kb(c.bytes)}):`);
      console.log(`  the whole clip: ${s(c.whole)}, ${ms(c.whole / 240)} a frame; x264 -threads 1 on its frames: ${s(x264)}; ${ratio(c.whole, x264, 2)}`);
      console.log(`  drawing: ${ms(c.draw)} a frame (the 3D view alone ${ms(c.scene)}, the room labels ${ms(c.labels)}); the bare page drawing the same ${c.bare.boxes} boxes in ${c.bare.calls} draw calls: ${ms(c.bare.frame)}; ${ratio(c.draw, c.bare.frame, 1.5)}`);
      console.log(`  handing a frame to the encoder: ${c.hand.toFixed(1)} ms`);
      console.log(`  encoding the same frames (I420) alone: ${s(e.ms)} (${e.config.codec}, ${e.config.hardwareAcceleration ?? "no preference"}, ${e.config.latencyMode ?? "quality"}); x264 -threads 1: ${s(x264)}; ${ratio(e.ms, x264, 1.5)}`);
      console.log(`  load ${load()}`);
    }
    if (ONLY.includes("picture")) {
      for (const shape of ["square", "wide"]) {
        const p = await call("picture", shape);
        const [w, h] = p.size;
        const png = join(files, `tovrin-${shape}.png`);
        execFileSync("pngcheck", ["-q", png]);
        const peerPng = timed("ffmpeg", ["-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", `${w}x${h}`, "-i", join(files, `picture-${shape}.rgba`), "-frames:v", "1", join(files, `ffmpeg-${shape}.png`)]);
        const peer = p.bare + peerPng;
        console.log(`picture, ${shape} ${w} by ${h} (${kb(p.bytes)}): ${s(p.whole)} (the view made ${ms(p.made)}, drawn ${ms(p.drawn)}, PNG ${ms(p.png)}, its Base64 ${ms(p.text)}, the view freed ${ms(p.freed)})`);
        console.log(`  the bare page's first frame ${ms(p.bare)} + ffmpeg's PNG ${ms(peerPng)} (${kb(statSync(join(files, `ffmpeg-${shape}.png`)).size)}) = ${ms(peer)}; ${ratio(p.whole, peer, 1.5)}; load ${load()}`);
      }
    }
    if (ONLY.includes("page")) {
      const house = await call("plan");
      const boxes = (await call("scene_boxes")).groups;
      await build({ configFile: join(web, "vite.viewer.config.ts"), logLevel: "warn", build: { outDir: join(out, "viewer") } });
      const template = readFileSync(join(out, "viewer", "house-viewer.html"), "utf8");
      const opener = '<script id="tovrin-house" type="application/json">';
      const at = template.indexOf(opener) + opener.length;
      const payload = JSON.stringify({ house, agents: [], theme: "tovrin", background: "#0e1631", exportedAt: "2026-01-02" }).replaceAll("<", "\\u003c");
      const ours = join(out, "house.html");
      writeFileSync(ours, template.slice(0, at) + payload + template.slice(template.indexOf("</script>", at)));
      const code = (await bundle(join(web, "e2e/house-export-bare.ts"), join(out, "bare"))).replace(/<\/(script)/gi, "<\\/$1");
      const bare = join(out, "bare.html");
      writeFileSync(bare, `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare</title><style>html,body{margin:0;height:100%}</style><script id="boxes" type="application/json">${JSON.stringify(boxes)}</script></head><body><script type="module">${code}</script></body></html>`);
      const ourFrames = [], bareFrames = [];
      for (let i = 0; i < LOADS; i++) {
        ourFrames.push(await firstFrame(browser, ours));
        bareFrames.push(await firstFrame(browser, bare));
      }
      const [a, b] = [statSync(ours).size, statSync(bare).size];
      console.log(`stand-alone house page: ${kb(a)}; the bare page with the same boxes: ${kb(b)}; ${ratio(a, b, 1.5)}`);
      const mid = (loads, key) => median(loads.map((l) => l[key]));
      const parts = (loads) => `script run by ${ms(mid(loads, "ready"))}, first draw call at ${ms(mid(loads, "drawn"))}`;
      console.log(`  first frame from disk (median of ${LOADS}): ${ms(mid(ourFrames, "frame"))}; the bare page ${ms(mid(bareFrames, "frame"))}; ${ratio(mid(ourFrames, "frame"), mid(bareFrames, "frame"), 1.5)}; load ${load()}`);
      console.log(`  the house page: ${parts(ourFrames)}; the bare page: ${parts(bareFrames)}`);
    }
  } finally {
    await page.closeAll();
    server.close();
  }
} finally {
  await close();
  rmSync(out, { recursive: true, force: true });
}
