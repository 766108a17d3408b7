// Move in from another assistant: the four prompts the household copies into
// the other app, and the assistants a pasted reply can come from.

export interface MoveInPrompt {
  title: string;
  description: string;
  text: string;
}

export const MOVE_IN_PROMPTS: MoveInPrompt[] = [
  {
    title: "Everything you remember about me",
    description: "Saved memories, facts, preferences, the people and places you have mentioned.",
    text:
      "I am moving my personal assistant to a private app that runs on my own computer, and I want to bring what you know about me with me.\n\n" +
      "Write out everything you remember or have saved about me: facts about me and my household, people I have mentioned and how they relate to me, places, my work and projects, my preferences (food, schedule, tone, how I like answers), standing instructions I have given you, and anything you have been told to remember.\n\n" +
      'Format: plain Markdown. Group under short headings (About me, Household, People, Work and projects, Preferences, Standing instructions, Other). One fact per line, starting with a dash. Where you know when something was said, add the date in brackets. Write "not known" under a heading rather than guessing. Leave out anything that looks like a password, an account number, a key or a one-time code. No commentary before or after the list.',
  },
  {
    title: "My important conversations",
    description: "A summary of the threads that still matter: decisions, ongoing projects, open questions.",
    text:
      "I am moving my personal assistant to a private app that runs on my own computer. Summarise the conversations we have had that still matter to me today.\n\n" +
      "For each one (up to twenty), give: a short title, the approximate date, what I was trying to do, what was decided or produced, and anything still open. Skip one-off questions that are finished. Include ongoing projects, plans, research I asked you to keep track of, and recurring tasks.\n\n" +
      'Format: plain Markdown, one heading per conversation, three to six lines under each. Write from my point of view ("I decided", "I still need to"). Leave out anything that looks like a password, an account number, a key or a one-time code. No commentary before or after.',
  },
  {
    title: "My notes and folder layout",
    description: "If you set up a second brain or a filing system with it, get the structure back.",
    text:
      "I am moving my personal assistant to a private app that runs on my own computer. If we set up any kind of notes system, second brain, filing scheme or folder structure together, write it out so I can recreate it.\n\n" +
      "Give: the folder or notebook tree as an indented list, what each folder or note is for in one line, the naming rules we agreed, any templates we used (write them out in full), and the routines around it (what gets reviewed when).\n\n" +
      "If we never set anything like that up, say so in one line and stop. Format: plain Markdown. No commentary before or after.",
  },
  {
    title: "How I like to be helped",
    description: "Tone, format, length, what to always or never do.",
    text:
      "I am moving my personal assistant to a private app that runs on my own computer. Describe how I like to be helped, based on what I have told you and how I have corrected you.\n\n" +
      "Cover: tone and formality, how long answers should be, formats I prefer (lists, tables, prose), things I have asked you to always do, things I have asked you to never do, how I want you to handle uncertainty, and any language, unit or spelling preferences.\n\n" +
      'Format: plain Markdown, one section per point, one line each where possible. Write it as instructions to a new assistant ("Keep answers short", "Use Canadian spelling"). No commentary before or after.',
  },
];

/** Where a pasted reply comes from; the first is chosen at the start. */
export const MOVE_IN_SOURCES = ["ChatGPT", "Claude", "Gemini", "Copilot", "Another assistant"];
