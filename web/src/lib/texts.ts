// Sentences several screens show word for word.

/** The product's name for this computer, as the About line, the household menu and the support mails say it. */
export const PRODUCT = "Tovrin for Linux";

export const PRIVACY = {
  chats: "Your chats are answered on this computer. Tovrin keeps no cloud copy of them.",
  remote:
    "If you connect another computer's AI, your chats, and anything you ask the AI to do, such as filing or tidying memory, go to that computer. So do the routines you schedule, even when they run while you are away.",
  tools: "A tool you turn on can reach its own service. Tovrin says so where you turn it on.",
  beta: "This beta build sends Tovrin a small daily report. You can read today's report as it grows, and each report after it is sent.",
  describeHere: "Each picture goes to another computer's AI.",
} as const;

export const FOLDER_NOTES: Record<string, string> = {
  Inbox:
    "Not sure where something goes? Drop it here and Household > Filing offers a folder. Nothing moves until you say so.",
  Memory:
    "This is what Tovrin remembers, as plain text files. The household file that setup writes lives here.",
  Recipes: "One recipe per file, however rough. The Home Chef cooks from these before anything else.",
  Receipts:
    "Receipts, statements and expense exports, as they arrive from the bank. File each one into the folder inside that fits, where you can. The Home Accountant reads all of them.",
  "Receipts/Groceries": "Grocery and food receipts, kept apart so food spending can be granted on its own.",
  "Receipts/Utilities": "Power, gas, water, internet and phone bills.",
  "Receipts/Home": "Rent or mortgage payments, insurance, repairs, furniture, anything paid on the building itself.",
  "Receipts/Vehicle": "Fuel, servicing, insurance, parking, registration.",
  "Receipts/Health": "Prescriptions, dental, appointments, anything medical.",
  Textbooks:
    "Class notes and chapter summaries, one file per chapter. The Family Educator quizzes from these.",
  Garden:
    "What is planted where, your town and your frost dates. The Garden & Lawn staff member works from these.",
  Property:
    "The paperwork for the place you live, exactly as it arrived. Property Records reads every folder inside it.",
  "Property/Insurance":
    "The policy itself, the declarations page, renewal notices, riders, claim correspondence.",
  "Property/Mortgage": "The mortgage agreement and payment schedule. Whatever proves the terms you are on.",
  "Property/Taxes": "Property tax and assessment notices, year by year.",
  "Property/Warranties": "Warranty and service paperwork: roof, furnace, water heater, windows, appliances.",
  "Property/Manuals": "Appliance and system manuals. Model numbers, filter sizes, reset procedures.",
  "Property/Leases": "The lease or tenancy agreement, renewals and notices from your landlord.",
  Vehicles:
    "One file per vehicle: service records, what is due. The Mechanic reads these once added from Household > Staff.",
  Wine: "Cellar.md, one line per wine: bottles, value, last price check. The Wine Cellar reads it once added from Household > Staff.",
  Exports: "Chats you exported, as plain text files.",
  Routines: "Scheduled prompts, and everything they wrote.",
};
