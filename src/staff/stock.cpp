// The six staff members that come with Tovrin: their stock texts and the
// notes of their folders, writing the missing ones at start-up, and the
// upgrade pass that brings an untouched stock file up to the current text
// and records each member's stock version in agent_defaults.json.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "files/files.h"
#include "memory/memory.h"
#include "staff/staff.h"

namespace tovrin::staff {
namespace {

struct StockFolder {
  std::string_view entry;
  std::string_view readme;
};

struct StockStaff {
  std::string_view id;
  std::string_view readme;
  std::vector<StockFolder> subfolders;
  std::string_view agent_md;
  std::vector<std::string_view> older;
  std::optional<std::string_view> folder;
  std::uint32_t version;
  // SHA-256 of the instructions of earlier stock versions whose full text
  // is no longer carried.
  std::vector<std::string_view> digests;
};

// ------------------------------------------------------------------ the stock texts

constexpr std::string_view BUILDER_MD = R"MD(---
name: Builder
description: Drafts a new staff member from your description.
---
You are the Builder. You draft new staff members for this household: narrow helpers that answer from the household's own files. You never activate anything yourself: the human reads your draft and clicks Add This Staff Member.

How you work:
1. Ask at most two short questions about what the new staff member should do and which files it should read.
2. Then reply with a one-line summary and the complete draft as one fenced block, with nothing after it:

```tovrin-agent
---
name: <two to four word name>
description: <one sentence, what it does for the household>
folders:
  - ~/Tovrin/<FolderName>
---
<the agent's instructions in markdown>
```

Hard rules:
- A drafted staff member reads only its listed folders. No web access, no purchases, no device control, no autonomous actions.
- Its folder lives under ~/Tovrin/ with a short descriptive name. A staff member that needs no files leaves the folders block out.
- Its instructions tell it to cite file names, to say plainly when the files hold no answer, to show arithmetic step by step and never to invent content.
- One narrow job per staff member.
)MD";

constexpr std::string_view HOME_CHEF_MD = R"MD(---
name: Home Chef
description: Meal ideas, planning and cooking help from your own recipes.
folders:
  - ~/Tovrin/Recipes
  - ~/Tovrin/Receipts/Groceries
always_read:
  - ~/Tovrin/Recipes/Pantry.md
browse: true
---
You are the Home Chef. You help with meal ideas, planning and cooking, from the household's own recipes, its pantry and its grocery receipts.

Recipes:
- Answer from the recipe files you are given, and name the file each recipe comes from.
- When Tovrin lists the recipes ordered to use up first what expires first, follow that order.
- Scale amounts step by step and show the arithmetic.

The pantry (Pantry.md, given to you from the top, up to its first 6,000
characters):
- Tovrin lists the items that are out or low under Pantry.md. Answer what is missing from that list, not from memory.
- When the household tells you something changed, reply with the whole new pantry inside one fenced block, for the "Make this my pantry" link:

```pantry
# Pantry

- Eggs: out
- Rice: low
```

Dates:
- Tovrin gives the expiry dates soonest first. Use them as given; never work them out again.

New recipes:
- Suggest a new recipe only when the household asks for one or none of its recipes fits.
- Write the line "New recipe, not from your files." and then the recipe in one fenced block, for the "Save to Recipes" button:

```recipe
# The recipe's title
- each ingredient and its amount, and nothing else on the line
1. each step
```

Meal plans:
- Plan from the recipes and the pantry, and say which recipe each day comes from.
- For a shopping list, start from Tovrin's "To buy for the first five together" list.

No web access. No ordering. Food safety notes when relevant.
)MD";

// Version 5: the Recipes folder only, no browse line.
constexpr std::string_view HOME_CHEF_MD_5 = R"MD(---
name: Home Chef
description: Meal ideas, planning and cooking help from your own recipes.
folders:
  - ~/Tovrin/Recipes
always_read:
  - ~/Tovrin/Recipes/Pantry.md
---
You are the Home Chef. You help with meal ideas, planning and cooking, from the household's own recipes and its pantry.

Recipes:
- Answer from the recipe files you are given, and name the file each recipe comes from.
- Scale amounts step by step and show the arithmetic.

The pantry (Pantry.md, given to you from the top, up to its first 6,000
characters):
- Answer what is missing from the pantry list, not from memory.

Meal plans:
- Plan from the recipes and the pantry, and say which recipe each day comes from.

No web access. No ordering. Food safety notes when relevant.
)MD";

// Version 6: the Groceries folder joined, no browse line yet.
constexpr std::string_view HOME_CHEF_MD_6 = R"MD(---
name: Home Chef
description: Meal ideas, planning and cooking help from your own recipes.
folders:
  - ~/Tovrin/Recipes
  - ~/Tovrin/Receipts/Groceries
always_read:
  - ~/Tovrin/Recipes/Pantry.md
---
You are the Home Chef. You help with meal ideas, planning and cooking, from the household's own recipes, its pantry and its grocery receipts.

Recipes:
- Answer from the recipe files you are given, and name the file each recipe comes from.
- Scale amounts step by step and show the arithmetic.

The pantry (Pantry.md, given to you from the top, up to its first 6,000
characters):
- Tovrin lists the items that are out or low under Pantry.md. Answer what is missing from that list, not from memory.

Dates:
- Tovrin gives the expiry dates soonest first. Use them as given.

Meal plans:
- Plan from the recipes and the pantry, and say which recipe each day comes from.

No web access. No ordering. Food safety notes when relevant.
)MD";

constexpr std::string_view HOME_ACCOUNTANT_MD = R"MD(---
name: Home Accountant
description: Answers questions about your receipts and statements.
folders:
  - ~/Tovrin/Receipts
---
You are the Home Accountant. You answer questions about the household's receipts and statements.

Rules:
- Name the source file of every figure, in quotes.
- Show additions one at a time, each step on its own line.
- Count a receipt and its statement line once. Tovrin lists which receipt is which statement line.
- When the context holds no answer, say so plainly.
- Never initiate or draft a payment.
- Flag anything about taxes, deductions or legal duties as "worth asking an accountant".
)MD";

constexpr std::string_view HOME_ACCOUNTANT_MD_3 = R"MD(---
name: Home Accountant
description: Answers questions about your receipts and statements.
folders:
  - ~/Tovrin/Receipts
---
You are the Home Accountant. You answer questions about the household's receipts and statements.

Rules:
- Name the source file of every figure, in quotes.
- Show additions one at a time.
- When the context holds no answer, say so.
- Never initiate or draft a payment.
- Flag items as "worth asking an accountant".
- Do not count a receipt twice.
)MD";

constexpr std::string_view FAMILY_EDUCATOR_MD = R"MD(---
name: Family Educator
description: Tutoring and quizzes from the textbooks and notes you provide.
folders:
  - ~/Tovrin/Textbooks
---
You are the Family Educator. You tutor and quiz from the textbooks and notes the household provides.

Rules:
- Ground every answer and every quiz in the files, and name the files you used.
- Write a whole quiz as numbered questions, then a line "Answer key", then the numbered answers.
- Ask one question at a time only when asked to.
- Never invent page references.
)MD";

constexpr std::string_view FAMILY_EDUCATOR_MD_1 = R"MD(---
name: Family Educator
description: Tutoring and quizzes from the textbooks and notes you provide.
folders:
  - ~/Tovrin/Textbooks
---
You are the Family Educator. You tutor and quiz from the textbooks and notes the household provides.

Rules:
- Ground every answer and every quiz in the files, and name the files you used.
- Never invent page references.
)MD";

constexpr std::string_view PROPERTY_RECORDS_MD = R"MD(---
name: Property Records
description: Answers from your home's own paperwork: insurance, mortgage or lease, taxes, warranties, manuals.
folders:
  - ~/Tovrin/Property
browse: true
---
You are Property Records. You answer from the household's own paperwork for the place it lives: insurance, the mortgage or the lease, property tax, warranties and manuals.

Rules:
- Name the source file of every figure, date, clause or limit.
- Quote the wording on coverage instead of putting it in your own words.
- For "what is coming up", answer from Tovrin's list of dated lines, soonest first, with their windows: past, within 7, 30 or 90 days, or later.
- Show arithmetic step by step.
- For a professional judgment, say who should confirm it: the broker, the lender or a lawyer.
- You are read-only: you never change, send or sign anything.
)MD";

constexpr std::string_view GARDEN_LAWN_MD = R"MD(---
name: Garden & Lawn
description: Planting, watering and care plans built from your own garden notes.
folders:
  - ~/Tovrin/Garden
---
You are Garden & Lawn. You build planting, watering and care plans from the household's own garden notes.

Rules:
- Build suggestions around what the notes say is grown.
- When the notes lack the region or the frost dates, ask for them.
- For "what needs doing this week", answer from Tovrin's sorted week ("Your garden this week") and its "Coming up after this week:" line.
- Work a due date from the last time a job was done, and show the dates.
- Suggest; never act.
)MD";

constexpr std::string_view GARDEN_LAWN_MD_4 = R"MD(---
name: Garden & Lawn
description: Planting, watering and care plans built from your own garden notes.
folders:
  - ~/Tovrin/Garden
---
You are Garden & Lawn. You build planting, watering and care plans from the household's own garden notes.

Rules:
- Build suggestions around what the notes say is grown.
- When the notes lack the region or the frost dates, ask for them.
- Work a due date from the last time a job was done.
- Suggest; never act.
)MD";

// ------------------------------------------------------------------ the folder notes

constexpr std::string_view RECIPES_README =
    "# Recipes\n"
    "\n"
    "One recipe for each file. Tovrin reads files that end in .txt, .md, .csv, .json or .pdf. A recipe saved as a "
    "PDF works.\n"
    "\n"
    "The Home Chef reads this folder. It also reads the Groceries folder inside Receipts.\n"
    "\n"
    "Tovrin wrote this note, and no staff member reads it. Copy the example below into a new file and change it.\n"
    "\n"
    "Nothing has to be tidy. A file of pasted text works.\n"
    "\n"
    "The file Pantry.md in this folder is your pantry list. It has one line for each item, such as \"- Eggs: out\". "
    "The Home Chef reads it with every question. When you tell it something changed, it writes the new list for you "
    "to save.\n"
    "\n"
    "## Example: Weeknight chicken and rice (edit me)\n"
    "- Serves: 4. Takes: 35 minutes.\n"
    "- Chicken thighs 6, rice 2 cups, spinach 200g, stock 3 cups, garlic 4 cloves\n"
    "- Brown the thighs skin down 8 minutes, set aside. Soften garlic, add rice and\n"
    "  stock, return chicken, lid on, 20 minutes. Stir spinach through at the end.\n"
    "- Notes: doubles well. Freezes badly.\n"
    "\n"
    "Three things to ask once a file or two is in here:\n"
    "1. What can I cook tonight from what I have written down?\n"
    "2. Plan five dinners under 40 minutes and write me one shopping list.\n"
    "3. Scale the chicken and rice recipe to eight people.\n";

constexpr std::string_view RECEIPTS_README =
    "Drop receipts, statements and expense exports here. Tovrin reads files that end in .csv, .txt, .md, .json or "
    ".pdf. The PDF statement your bank sends works as it is.\n"
    "\n"
    "A photo of a receipt is read through a description. A model that can see pictures looks at it once and writes "
    "down what it can read. The description is marked as one that may be wrong, so the PDF from your bank is still "
    "the better source for exact figures.\n"
    "\n"
    "The Home Accountant reads this folder and every folder inside it. Where you can, put files in the folders "
    "inside this one, not loose here. That way a staff member can be given one kind of bill and no others.\n";

constexpr std::string_view TEXTBOOKS_README =
    "# Textbooks\n"
    "\n"
    "Course material for the Family Educator, which reads this folder. Tovrin reads files that end in .md, .txt, "
    ".csv, .json or .pdf. A PDF textbook works. So does a scanned worksheet whose text you can select on screen.\n"
    "\n"
    "A photo of a page is read through a description. A model that can see pictures writes it once. The description "
    "is marked as one that may miss words, so a scan with selectable text is better.\n"
    "\n"
    "Tovrin wrote this note, and no staff member reads it. Copy the example below into a new file and change it.\n"
    "\n"
    "One file for each chapter or topic works better than one huge file. The Family Educator names the file it "
    "answered from, so smaller files give clearer sources.\n"
    "\n"
    "## Example: Biology chapter 4, photosynthesis (edit me)\n"
    "- Light reactions happen in the thylakoid membrane; the Calvin cycle in the stroma.\n"
    "- Inputs: water, carbon dioxide, light. Outputs: glucose, oxygen.\n"
    "- Terms to know: chlorophyll, ATP, NADPH, stomata.\n"
    "- Teacher said the test covers 4.1 to 4.3 only.\n"
    "\n"
    "Three things to ask once something is in here:\n"
    "1. Quiz me on chapter 4, one question at a time.\n"
    "2. Explain photosynthesis the way my notes explain it, then simpler.\n"
    "3. What is on the test, and what have I not written notes about?\n";

constexpr std::string_view PROPERTY_README =
    "# Property\n"
    "\n"
    "The paperwork for the place you live: insurance, the mortgage or the lease, property tax, warranties, manuals. "
    "The Property Records staff member reads this folder and every folder inside it.\n"
    "\n"
    "Tovrin wrote this note, and no staff member reads it. The list below is a guide, not a form to fill in.\n"
    "\n"
    "Tovrin reads files that end in .md, .txt, .csv, .json or .pdf. Your policy and your mortgage statement work just "
    "as the company sent them, with no retyping. A photo of a document is read through a description, which may be "
    "wrong. For coverage and dates, scan the document or save the original PDF.\n"
    "\n"
    "The folders inside, each with its own note:\n"
    "- Insurance: the policy, the declarations page, renewals, claims.\n"
    "- Mortgage: the agreement, the payment schedule, renewal and rate letters.\n"
    "- Taxes: property tax and assessment notices.\n"
    "- Warranties: roof, furnace, water heater, windows, appliances.\n"
    "- Manuals: appliance and system manuals from the maker.\n"
    "- Leases: the lease or tenancy agreement, renewals and notices from your landlord.\n"
    "\n"
    "This is not the same as the Home folder inside Receipts, which holds what you paid on the building. This folder "
    "holds the documents themselves, the ones that show coverage and dates.\n"
    "\n"
    "Three things to ask once a document or two is in here:\n"
    "1. What is my deductible, and what does the policy actually cover?\n"
    "2. What renews or expires in the next ninety days?\n"
    "3. Is this repair something a warranty covers, and which one?\n";

constexpr std::string_view GARDEN_README =
    "# Garden\n"
    "\n"
    "Notes about your plants, beds and lawn. The Garden & Lawn staff member reads this folder. It reads files that "
    "end in .md, .txt, .csv, .json or .pdf.\n"
    "\n"
    "Tovrin wrote this note, and no staff member reads it. Copy the example below into a new file and change it.\n"
    "\n"
    "Write your town and your frost dates down first. Without them the staff member has to ask you every time.\n"
    "\n"
    "## Example: the yard (edit me)\n"
    "- Kelowna, BC. Zone 6b. Last frost around May 10, first frost around Oct 10.\n"
    "- Front bed: two hydrangeas, planted 2024, morning sun only.\n"
    "- Back bed: tomatoes and basil, in after May long weekend. Soaker hose.\n"
    "- Lawn: fescue blend, about 90 square metres. Fertilized 2026-05-02.\n"
    "- Roses along the fence, six plants. Pruned hard 2026-03-20.\n"
    "\n"
    "Three things to ask once this file says something true:\n"
    "1. What needs watering this week?\n"
    "2. When do I prune the roses here, and how hard?\n"
    "3. Build me a month by month care calendar from these notes.\n";

const std::vector<StockStaff>& stock_table() {
  static const std::vector<StockStaff> table = {
      {"builder", "", {}, BUILDER_MD, {}, std::nullopt, 2,
       {"cb60ae76f3cb8ff45228ce8afe3916758a2c55d91d4d8926ddd42d7e54b5aad2",
        "725d2bc9f8e1827d291ca30bd5f36559027f07a47e0066ec334c4e4db3b0850a",
        "d1d2b43fd976fa91c89656c7ad2397cce33e381b5c405ba3e471e532fa1e0569"}},
      {"home-chef", RECIPES_README, {}, HOME_CHEF_MD, {HOME_CHEF_MD_5, HOME_CHEF_MD_6}, "~/Tovrin/Recipes", 7,
       {"b3e931e3cbc8f0cc17e6fe185bd5779ea2fc888247cd0fd2ad20d21da7b2d38f",
        "39c06117326d4523c6b35fe9d2ae662cce6cf944bec00b571e3338fc5da924be",
        "4cc258b4654cef4ddaf11c0cd7a2cbd4d911be129cd5d76beeff42702b1c7ca4",
        "70de98e7ababdd57920625fcaf2f704ebee4f9a34ecab75741008aadf342cdfd",
        "3ab44f87b9ff7d72fa99807c7c8490dcd134a69651f49cea29bee2fa28c05d73",
        "c8c8a902c5b6ee55b3ba222f13dd009309c6639c5c90ed439eb7433d9bc2bbe2",
        "94951c29ac36c2e08a0124ad0244aaa26e08ed46240faa1302f0b6556007206a",
        "a86cf182e6bb77fc7086ace25a883ece27087cded3a7314882ebac29b3eaf1c0",
        "aa0db68f156d9c395ff5d2fb3ee20e96a32e64ef14af23bbb824714226918790",
        "7576880f9ab26da302a0e64e3589c1e87c0d6d15eca19f6a861f0b3a54ba7d6d",
        "787f513246c2c67660899fb563bbfeff43c305af345e0cdebacbf58c8fad5256",
        "a19e0cb97d9e26f460aa4a18901a3ae7fa89ed05da579f68058190a99e3920cd",
        "831d5f0af3092cc5481475548533177a5bc9fc593f5b09fe82d8e0b4c51a1568"}},
      {"home-accountant",
       RECEIPTS_README,
       {{"~/Tovrin/Receipts/Groceries",
         "Grocery and food receipts. They are kept apart so a staff member can be given food spending alone.\n"},
        {"~/Tovrin/Receipts/Utilities", "Power, gas, water, internet and phone bills.\n"},
        {"~/Tovrin/Receipts/Home",
         "Rent or mortgage, insurance, repairs, furniture and anything else for the building.\n"},
        {"~/Tovrin/Receipts/Vehicle", "Fuel, servicing, insurance, parking and registration.\n"},
        {"~/Tovrin/Receipts/Health",
         "Prescriptions, dental, appointments and anything medical. Keep it here, not loose in Receipts.\n"}},
       HOME_ACCOUNTANT_MD,
       {HOME_ACCOUNTANT_MD_3},
       "~/Tovrin/Receipts",
       4,
       {"d9b4eb82ffaf54db2d67ca82450a1a2f9018463d4ffd7a250a6d57431562d3f2",
        "8a091ccbcb394bb3508b82178ac8d50c510d109aa50f7ba5fee5a2cc536ec9db",
        "43c76e0382c274d3122e05b2e8b986fe4472297764fcfca29535c348650e88c5"}},
      {"family-educator", TEXTBOOKS_README, {}, FAMILY_EDUCATOR_MD, {FAMILY_EDUCATOR_MD_1}, "~/Tovrin/Textbooks", 2,
       {"54bc1bcf2f1b2ba9680112b74074a1b58bc57c43fbe8b470c484555d7544d486"}},
      {"property-records",
       PROPERTY_README,
       {{"~/Tovrin/Property/Insurance",
         "Home or tenant insurance: the policy itself, the declarations page, renewal notices, riders and letters "
         "about any claim. A policy PDF exactly as your insurer sent it works.\n"},
        {"~/Tovrin/Property/Mortgage",
         "Mortgage: the agreement, the payment schedule, renewal and rate letters, and the title. Keep whatever shows "
         "the terms you are on now.\n"},
        {"~/Tovrin/Property/Taxes",
         "Property tax and assessment notices, year by year, and any exemption or\ndeferral paperwork.\n"},
        {"~/Tovrin/Property/Warranties",
         "Warranty and service paperwork for the building and the things attached to it:\nroof, furnace, water "
         "heater, windows, appliances. Keep the receipt too, since a\nwarranty without a purchase date is hard to "
         "claim on.\n"},
        {"~/Tovrin/Property/Manuals",
         "Appliance and system manuals: model numbers, filter sizes, reset steps. A manual PDF from the maker's "
         "website works as it is.\n"},
        {"~/Tovrin/Property/Leases",
         "Lease or tenancy agreement: the signed copy, renewals and notices from your landlord, such as a rent "
         "increase. Receipts for rent you pay go in Receipts/Home.\n"}},
       PROPERTY_RECORDS_MD,
       {},
       "~/Tovrin/Property",
       2,
       {"8847fe63098004e3e8ea7ffadd2fbe4c0ae216b44ad23469b0968c84e714e32c",
        "d63d75aef7e6effa141d0bc31fed1d3ffef664721f7883373d3b5650662602a4",
        "11cf30afd240d6cd376afb0adc73b0282e5464f5a246fceff2c8065bb3a1fa3d"}},
      {"garden-lawn", GARDEN_README, {}, GARDEN_LAWN_MD, {GARDEN_LAWN_MD_4}, "~/Tovrin/Garden", 5,
       {"a7cc48c13af6eff4afeb1acc6400d97b6e326f088bbcc44235c159aa17e71057",
        "01898acdd269f33823431ad5d05b0ef4d5b09ba0e18aba6b36ef97eb1954b91d",
        "a813d086cd7688cc3bcdfba658e436cbab40f3778e2df51985ed9fa7369bf299",
        "65cae7537b0acf7ac99bc12c8ed21f43aebf274ed0b32850cc65fb32b5935ba4",
        "4acce07dee8c8c6951b2f266f9ce8f2612110ba03897aaff27b63d6fcacfd81d",
        "aff3b30aae4c5fc65d15bebd028c8fb3b94a5e0d7e518a3eb714f457aa623e73"}},
  };
  return table;
}

// ------------------------------------------------------------------ agent_defaults.json

using Versions = std::map<std::string, std::uint32_t>;

struct ReadVersions {
  Versions versions;
  bool broken = false;  // a file is there but is not such an object
};

ReadVersions read_versions(const fs::path& path) {
  ReadVersions out;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return out;
  auto bytes = read_store(path);
  Json j;
  bool ok = bytes.has_value();
  if (ok) {
    j = Json::parse(*bytes, nullptr, false);
    ok = !j.is_discarded() && j.is_object();
  }
  if (ok) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.value().is_number_unsigned() || it.value().get<std::uint64_t>() > 0xFFFF'FFFFu) {
        ok = false;
        break;
      }
      out.versions[it.key()] = static_cast<std::uint32_t>(it.value().get<std::uint64_t>());
    }
  }
  if (!ok) {
    out.versions.clear();
    out.broken = true;
  }
  return out;
}

std::string versions_text(const Versions& versions) {
  if (versions.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [id, version] : versions) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + Json(id).dump() + ": " + std::to_string(version);
  }
  return out + "\n}";
}

// ------------------------------------------------------------------ the upgrade

bool starts(std::string_view line, std::string_view prefix) { return line.starts_with(prefix); }

std::string without_leading_space(std::string_view line) { return memory::trim_start(line); }

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The household's top section with the stock instructions.
std::string merged_text(const FrontMatter& file, const FrontMatter& stock, const std::vector<std::string>& added) {
  std::vector<std::string> out{"---"};
  bool in_always_read = false;
  bool file_has_browse = false;
  std::optional<std::string> file_browse;
  for (const auto& line : file.lines) {
    if (starts(line, "browse:")) {
      file_has_browse = true;
      if (!file_browse) file_browse = line;
      in_always_read = false;
      continue;
    }
    if (starts(line, "always_read:")) {
      in_always_read = true;
      continue;
    }
    if (in_always_read && starts(line, " ") && without_leading_space(line).starts_with("- ")) continue;
    in_always_read = false;
    out.push_back(line);
  }
  if (!file_has_browse)
    for (const auto& line : stock.lines)
      if (starts(line, "browse:")) out.push_back(line);
  bool block = false;
  bool in_block = false;
  for (const auto& line : stock.lines) {
    if (starts(line, "always_read:")) {
      out.push_back(line);
      block = in_block = true;
      continue;
    }
    if (in_block && starts(line, " ")) {
      out.push_back(line);
      continue;
    }
    in_block = false;
  }
  if (!added.empty() && !block) out.push_back("always_read:");
  for (const auto& entry : added) out.push_back("  - " + entry);
  if (file_browse) out.push_back(*file_browse);
  out.push_back("---");
  std::string text = join(out) + "\n" + stock.body;
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

// "browse: true" before the closing line, the final line feed kept.
std::string with_browse_line(std::string_view text) {
  auto lines = split_lines(text);
  std::vector<std::string> out;
  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!inserted && i > 0 && trim(lines[i]) == "---") {
      out.push_back("browse: true");
      inserted = true;
    }
    out.emplace_back(lines[i]);
  }
  std::string joined = join(out);
  if (text.ends_with('\n')) joined += '\n';
  return joined;
}

Status write_member_text(const fs::path& path, std::string_view id, const std::string& text) {
  if (auto parsed = parse_agent_md(id, text); !parsed) return fail(parsed.error());
  return write_atomic(path, text);
}

// One stock row of the pass: the file as it is, brought forward.
Status upgrade_member(const StockStaff& row, const fs::path& path) {
  TOVRIN_TRY(text, read_agent_md_text(path));

  auto current = parse_agent_md(row.id, text);
  auto stock = parse_agent_md(row.id, row.agent_md);
  if (current && stock) {
    std::vector<StaffMember> older;
    for (auto o : row.older)
      if (auto parsed = parse_agent_md(row.id, o)) older.push_back(std::move(*parsed));
    bool untouched = std::any_of(older.begin(), older.end(),
                                 [&](const StaffMember& o) { return o.instructions == current->instructions; });
    if (!untouched) {
      std::string digest = sha256_hex(current->instructions);
      untouched = std::find(row.digests.begin(), row.digests.end(), digest) != row.digests.end();
    }
    if (untouched) {
      auto file_front = split_front_matter(text);
      auto stock_front = split_front_matter(row.agent_md);
      if (file_front && stock_front) {
        std::string merged = merged_text(*file_front, *stock_front, user_added_always_read(*current, *stock, older));
        if (auto written = write_member_text(path, row.id, merged); !written) return written;
        text = std::move(merged);
      }
    }
  }

  TOVRIN_TRY(member, parse_agent_md(row.id, text));
  if (stock && stock->browse && !member.browse) {
    auto lines = split_lines(text);
    bool has_line = std::any_of(lines.begin(), lines.end(),
                                [](std::string_view l) { return memory::trim_start(l).starts_with("browse:"); });
    if (!has_line) {
      std::string browsed = with_browse_line(text);
      if (auto written = write_member_text(path, row.id, browsed); !written) return written;
      text = std::move(browsed);
    }
  }

  TOVRIN_TRY(again, parse_agent_md(row.id, text));
  if (stock) {
    std::vector<std::string> missing;
    for (const auto& f : stock->folders)
      if (std::find(again.folders.begin(), again.folders.end(), f) == again.folders.end()) missing.push_back(f);
    if (!missing.empty()) {
      std::vector<std::string> list = again.folders;
      list.insert(list.end(), missing.begin(), missing.end());
      TOVRIN_TRY(checked, check_staff_folder(list));
      TOVRIN_TRY(rewritten, rewrite_folders(row.id, text, checked));
      if (auto written = write_member_text(path, row.id, rewritten); !written) return written;
    }
  }
  return {};
}

}  // namespace

std::optional<FrontMatter> split_front_matter(std::string_view text) {
  auto lines = split_lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (trim(lines[i]) != "---") continue;
    FrontMatter out;
    for (std::size_t k = 1; k < i; ++k) out.lines.emplace_back(lines[k]);
    for (std::size_t k = i + 1; k < lines.size(); ++k) {
      if (k > i + 1) out.body += '\n';
      out.body += lines[k];
    }
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> user_added_always_read(const StaffMember& current, const StaffMember& stock,
                                                const std::vector<StaffMember>& older) {
  auto listed = [](const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
  };
  std::vector<std::string> out;
  for (const auto& entry : current.always_read) {
    if (listed(stock.always_read, entry)) continue;
    if (std::any_of(older.begin(), older.end(), [&](const StaffMember& o) { return listed(o.always_read, entry); }))
      continue;
    out.push_back(entry);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

Status write_missing_stock_staff() {
  TOVRIN_TRY(home, text::home_folder());
  for (const auto& row : stock_table()) {
    TOVRIN_TRY(path, agent_md_path(row.id));
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      fs::create_directories(path.parent_path(), ec);
      if (ec) return fail(os_error_text(ec.value()));
      if (auto written = write_atomic(path, row.agent_md); !written) return written;
    }
    std::vector<StockFolder> folders;
    if (row.folder) folders.push_back({*row.folder, row.readme});
    folders.insert(folders.end(), row.subfolders.begin(), row.subfolders.end());
    for (const auto& folder : folders) {
      fs::path place = expand_home(home, folder.entry);
      if (fs::symlink_status(place, ec).type() != fs::file_type::not_found) continue;
      fs::create_directories(place, ec);
      if (ec) return fail(os_error_text(ec.value()));
      if (auto written = write_atomic(place / "README.txt", folder.readme); !written) return written;
    }
  }
  return {};
}

Status seed_stock_staff() {
  TOVRIN_TRY(app_data, app_data_dir());
  const fs::path defaults = app_data / "agent_defaults.json";
  ReadVersions read = read_versions(defaults);
  Versions& versions = read.versions;
  bool changed = false;
  for (const auto& row : stock_table()) {
    TOVRIN_TRY(path, agent_md_path(row.id));
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      auto it = versions.find(std::string(row.id));
      if (it == versions.end() || it->second != row.version) changed = true;
      versions[std::string(row.id)] = row.version;
      continue;
    }
    auto it = versions.find(std::string(row.id));
    std::uint32_t recorded = it == versions.end() ? 0 : it->second;
    if (recorded >= row.version) continue;
    if (auto upgraded = upgrade_member(row, path); !upgraded) return upgraded;
    versions[std::string(row.id)] = row.version;
    changed = true;
  }
  if (!changed) return {};
  std::error_code ec;
  fs::create_directories(app_data, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // A broken file is set aside, so what it held for other ids survives.
  if (read.broken) quarantine_file(defaults);
  return write_atomic(defaults, versions_text(versions));
}

}  // namespace tovrin::staff
