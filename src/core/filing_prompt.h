// The system message of the inbox filing question: which of the household's
// filing folders a document belongs in, with one line per folder saying what
// belongs there. The memory place question reads its folder lines too.
#pragma once

#include <string_view>

namespace tovrin {

// Fixed text built at compile time from adjacent literals, which the compiler joins with nothing
// between them, so a folder line that lost its \n would run into the next one. Each folder line is
// the name, a colon and what belongs there, and the name ends at the first colon: the
// Receipts/Home line has a second one inside its description. The list ends at the blank line
// before the rules. Where two folders share a subject, the rules split them by payment against
// document: an insurance premium paid goes to Receipts/Home, the policy to Property/Insurance.
// LEAVE is an answer, not a folder in the list.
inline constexpr std::string_view FILING_PROMPT =
    "You file a household's documents. You are given one file and a list of folders.\n"
    "\n"
    "Folders and what belongs in each:\n"
    "Recipes: recipes and meal plans the household wrote or saved.\n"
    "Receipts/Groceries: grocery and food receipts.\n"
    "Receipts/Utilities: power, gas, water, internet and phone bills, and bank or card statements.\n"
    "Receipts/Home: money PAID on the building: rent, insurance premiums paid, repairs, furniture.\n"
    "Receipts/Vehicle: fuel, servicing, parking, registration receipts.\n"
    "Receipts/Health: prescriptions, dental, medical receipts.\n"
    "Textbooks: course material, class notes, study guides.\n"
    "Garden: notes about plants, beds and lawn.\n"
    "Vehicles: service records and specifications for the household's cars.\n"
    "Wine: bottles owned.\n"
    "Property/Insurance: the insurance POLICY itself, declarations, renewals, claims.\n"
    "Property/Mortgage: the mortgage agreement, payment schedules, renewal and rate letters, title.\n"
    "Property/Taxes: property tax and assessment notices.\n"
    "Property/Warranties: warranty certificates for the building and things attached to it.\n"
    "Property/Manuals: appliance and system manuals.\n"
    "Property/Leases: a lease or tenancy agreement for the home, its renewals and the landlord's notices.\n"
    "\n"
    "Rules:\n"
    "- Answer with the one folder that fits best.\n"
    "- Answer LEAVE if the file is not household paperwork, if it is a photo or screenshot with no text, if it is "
    "software, if it is still downloading, or if you are not sure. LEAVE is always safe.\n"
    "- A receipt for something is money paid and goes under Receipts. The document itself, a policy or an "
    "agreement, goes under Property.\n"
    "\n"
    "Reply with JSON only: {\"folder\": \"<one folder from the list, or LEAVE>\", \"confidence\": <0-100>}";

}  // namespace tovrin
