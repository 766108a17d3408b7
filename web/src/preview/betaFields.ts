// The fourteen report fields, what a report never holds and the notice of new
// terms, as the preview shows them: the backend's own texts (betaFields.test.ts
// holds them to src/beta/answer.cpp).

import type { ReportField } from "../beta/logic";

export const FIELDS: ReportField[] = [
  {
    "key": "install_id",
    "what": "A random identifier for this install, made on your computer when you first choose Send a Daily Report or Keep Reports on This Computer. If you used an earlier beta, you already have one, and it is kept. It is not an account, an email address or a hardware serial number.",
    "how": "Every report file carries it. If you ask us to delete your reports, this is the number to quote.",
    "collected": true
  },
  {
    "key": "app_version",
    "what": "The app version.",
    "how": "The app's own version number, such as 0.1.0.",
    "collected": true
  },
  {
    "key": "macos_version",
    "what": "The system version.",
    "how": "The version of the system on this computer, such as 12.",
    "collected": true
  },
  {
    "key": "chip_family",
    "what": "The chip generation, such as Apple M2. Never the Pro, Max or Ultra tier.",
    "how": "An M2 Pro shows as Apple M2. An Intel chip shows as Intel. Any other chip shows as Unknown.",
    "collected": true
  },
  {
    "key": "ram_tier_gb",
    "what": "The memory tier: 8, 16 or 32 GB. Never the exact amount.",
    "how": "Your memory, rounded down to 8, 16 or 32 gigabytes. A computer with more than 32 shows 32.",
    "collected": true
  },
  {
    "key": "days_active",
    "what": "How many of the last 30 days you opened the app.",
    "how": "Counted from a list of the dates you opened the app, kept in the app's own folder. It holds dates only, never times. Today counts.",
    "collected": true
  },
  {
    "key": "chats",
    "what": "How many chats you touched that day.",
    "how": "A count from your chat list, by the day each chat was last used. Titles are never read.",
    "collected": true
  },
  {
    "key": "agent_chats",
    "what": "Of those, how many used a staff member. Never which one.",
    "how": "A count, nothing more: whether each chat used a staff member, never which one.",
    "collected": true
  },
  {
    "key": "tool_calls_approved",
    "what": "How many tool calls you approved.",
    "how": "A count kept in the app's own folder, one more for each tool call that ran that day, whether you allowed it on its card or it ran without one. Never which tool and never what it was asked.",
    "collected": true
  },
  {
    "key": "tool_calls_denied",
    "what": "How many tool calls you declined.",
    "how": "A count, kept the same way as approvals: one more for each tool call you declined that day.",
    "collected": true
  },
  {
    "key": "features_opened",
    "what": "Which screens you opened, by their built-in names. Names you typed cannot appear.",
    "how": "The app's own screen names, such as workshop.network, from a fixed list inside this build. Nothing you typed or named can appear here. Each name appears once, however often you opened the screen.",
    "collected": true
  },
  {
    "key": "model_family",
    "what": "The model family in use: llama, qwen, gemma, hermes, gpt-oss or other. Never the file name or path.",
    "how": "Read from the start of the model's file name. The name itself and where it is saved are never recorded. Empty on a day the AI did not run.",
    "collected": true
  },
  {
    "key": "error_classes",
    "what": "Which parts of the app failed that day, by name from a fixed list. Never the error message.",
    "how": "The name of the part that failed, from a fixed list inside this build: engine.start, tool.call, download, edit.menu, report.write, report.send. Never the message, because messages can carry file names and paths. Empty on a day nothing failed.",
    "collected": true
  },
  {
    "key": "engine_start_ms",
    "what": "How long the AI took to start, in milliseconds.",
    "how": "The first successful start of the day, from asking for the model to the AI answering. Empty on a day the AI was not started.",
    "collected": true
  }
];

export const NEVER_HELD = [
  "any message text",
  "file names",
  "file contents",
  "memory contents",
  "staff instructions",
  "your house map",
  "names or addresses of devices on your network",
  "Wi-Fi names",
  "internet protocol addresses",
  "your name",
  "anything from your Tovrin folder"
];

export const TERMS_NOTICE = {
  title: "The daily report is now your choice.",
  paragraphs: [
    "In this version, you choose whether Tovrin sends us a daily report. Until you answer, no report is written or sent, and any report not yet sent stays on this computer. Each report is a plain text file in {folder}, and the Network page in the Workshop still shows each one in full.",
    "Choose Send a Daily Report, Keep Reports on This Computer, or No Thanks. Any answer accepts the beta terms, version 4. You can change it at any time on the Network page.",
  ],
};
