// Preview branches for the health check and the memory snapshot.

import { addPreviewBranches, sleep } from "./backend";
import { demo, GIB } from "./state";

function memoryStatus() {
  demo.memoryScans += 1;
  const wobble = (demo.memoryScans % 6) * 0.1 * GIB;
  const running = demo.status.state === "running";
  const engine = running ? Math.round(2.6 * GIB + wobble) : 0;
  const tovrin = Math.round(0.4 * GIB);
  const others = [
    { name: "Safari", pid: 812, bytes: Math.round(2.1 * GIB - wobble), bundle: "/Applications/Safari.app" },
    { name: "Mail", pid: 640, bytes: Math.round(0.9 * GIB), bundle: "/Applications/Mail.app" },
    { name: "Photos", pid: 977, bytes: Math.round(0.7 * GIB), bundle: "/Applications/Photos.app" },
    { name: "kernel_task", pid: 0, bytes: Math.round(0.5 * GIB), bundle: null },
  ];
  const total = demo.hardware.total_ram_bytes;
  const app = engine + tovrin + others.reduce((n, o) => n + o.bytes, 0) + Math.round(2 * GIB);
  const wired = Math.round(2.2 * GIB);
  const compressed = Math.round(0.8 * GIB + wobble);
  return {
    total_bytes: total,
    used_bytes: app + wired + compressed,
    app_bytes: app,
    wired_bytes: wired,
    compressed_bytes: compressed,
    pressure: "warning",
    tovrin_bytes: tovrin,
    engine_bytes: engine,
    engine_running: running,
    others,
  };
}

function modelName(): string {
  const s = demo.status;
  return "model" in s ? s.model : "";
}

addPreviewBranches({
  memory_status: () => memoryStatus(),
  diagnostics_run: async () => {
    await sleep(400);
    const running = demo.status.state === "running";
    return [
      { name: "About this computer", status: "ok", found: `Tovrin 0.1.0 · macOS 26.1 · ${demo.hardware.chip} · 16 GB of memory.`, advice: "" },
      running
        ? { name: "Engine", status: "ok", found: `Running ${modelName()}.`, advice: "" }
        : { name: "Engine", status: "warn", found: "The AI is off.", advice: "Turn it on at the bottom left, or choose a model in Workshop > Models." },
      {
        name: "Memory",
        status: "warn",
        found: "This computer's memory is getting full. The Tovrin app uses 0.4 GB and the AI uses 2.6 GB, out of 16 GB.",
        advice: "Close a few other apps. The AI is using 2.6 GB of your 16 GB.",
      },
      { name: "Models", status: "ok", found: `${demo.installed.length} models installed, all fit this computer's 16 GB.`, advice: "" },
      { name: "Folders: Home Chef", status: "ok", found: "Tovrin can read 12 files in its folders.", advice: "" },
      {
        name: "Folders: Money Helper",
        status: "warn",
        found: "2 pictures waiting for a model that can see. Nothing else is in there yet.",
        advice: "Add files to its folders, or choose a different folder under Household > Staff.",
      },
      { name: "Tools", status: "ok", found: "Tools are off. You can turn them on in Workshop > Tools.", advice: "" },
      { name: "Disk space", status: "ok", found: "182 GB free, 7.8 GB used by installed models.", advice: "" },
    ];
  },
});
