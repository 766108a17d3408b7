// The six staff members that come with Tovrin: their stock texts and the
// notes of their folders (kept in stock-staff/ and compiled in), writing the
// missing ones at start-up, and the upgrade pass that brings an untouched
// stock file up to the current text and records each member's stock version
// in agent_defaults.json.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <system_error>

#include "core/files.h"
#include "core/json_read.h"
#include "core/text.h"
#include "files/files.h"
#include "staff/staff_internal.h"
#include "staff/stock_texts.h"

namespace tovrin::staff {
namespace {

// Pairs a folder with its note. `entry` keeps the "~/Tovrin/..." form, which `stock_member` cuts
// to find the note and `write_missing_stock_staff` expands against the home folder.
struct StockFolder {
  std::string_view entry;
  std::string_view readme;
};

// One row of the stock table. The views own nothing: ids and folders point at string literals, the
// texts at what `stock_text` returns.
struct StockStaff {
  std::string_view id;
  std::string_view readme;
  std::vector<StockFolder> subfolders;
  std::string_view agent_md;
  // Together with `digests` this decides whether a file is untouched. Only these full texts can
  // also show which always_read entries were once stock.
  std::vector<std::string_view> older;
  std::optional<std::string_view> folder;
  // Must go up whenever the stock text changes, as `seed_stock_staff` skips a member recorded at
  // this version or a higher one. The instructions being replaced then belong in `older` or
  // `digests`, or files still holding them count as edited.
  std::uint32_t version;
  // SHA-256 of the instructions of earlier stock versions whose full text
  // is no longer carried.
  std::vector<std::string_view> digests;
};

// One member's row, its texts taken from stock-staff/: the member's folder
// first, then the folders inside it; `older` the earlier stock versions
// whose texts are still carried.
StockStaff stock_member(std::string_view id, std::optional<std::string_view> folder,
                        std::vector<std::string_view> subfolders, std::vector<std::uint32_t> older,
                        std::uint32_t version, std::vector<std::string_view> digests) {
  const std::string base = std::string(id) + "/";
  // Drops the leading "~/Tovrin/" and looks below the member's own folder: for home-chef,
  // "~/Tovrin/Recipes" gives "home-chef/Recipes/README.txt". An entry must therefore start with
  // that prefix.
  auto note = [&](std::string_view entry) {
    constexpr std::string_view household = "~/Tovrin/";
    return stock_text(base + std::string(entry.substr(household.size())) + "/README.txt");
  };
  StockStaff row{id, folder ? note(*folder) : std::string_view(), {}, stock_text(base + "AGENT.md"), {}, folder,
                 version, std::move(digests)};
  for (auto entry : subfolders) row.subfolders.push_back({entry, note(entry)});
  // Version 5 of home-chef is looked up as "home-chef/older/AGENT-5.md". A text that is not there
  // comes back empty rather than as an error, so a wrong number here goes unreported.
  for (auto v : older) row.older.push_back(stock_text(base + "older/AGENT-" + std::to_string(v) + ".md"));
  return row;
}

// Built on the first call and kept for the life of the program, so references to its rows stay
// valid.
const std::vector<StockStaff>& stock_table() {
  static const std::vector<StockStaff> table = {
      stock_member("builder", std::nullopt, {}, {}, 2,
                   {"cb60ae76f3cb8ff45228ce8afe3916758a2c55d91d4d8926ddd42d7e54b5aad2",
                    "725d2bc9f8e1827d291ca30bd5f36559027f07a47e0066ec334c4e4db3b0850a",
                    "d1d2b43fd976fa91c89656c7ad2397cce33e381b5c405ba3e471e532fa1e0569"}),
      // Version 5 read the Recipes folder only, with no browse line; 6 joined
      // the Groceries folder, still with no browse line.
      stock_member("home-chef", "~/Tovrin/Recipes", {}, {5, 6}, 7,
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
                    "831d5f0af3092cc5481475548533177a5bc9fc593f5b09fe82d8e0b4c51a1568"}),
      stock_member("home-accountant", "~/Tovrin/Receipts",
                   {"~/Tovrin/Receipts/Groceries", "~/Tovrin/Receipts/Utilities", "~/Tovrin/Receipts/Home",
                    "~/Tovrin/Receipts/Vehicle", "~/Tovrin/Receipts/Health"},
                   {3}, 4,
                   {"d9b4eb82ffaf54db2d67ca82450a1a2f9018463d4ffd7a250a6d57431562d3f2",
                    "8a091ccbcb394bb3508b82178ac8d50c510d109aa50f7ba5fee5a2cc536ec9db",
                    "43c76e0382c274d3122e05b2e8b986fe4472297764fcfca29535c348650e88c5"}),
      stock_member("family-educator", "~/Tovrin/Textbooks", {}, {1}, 2,
                   {"54bc1bcf2f1b2ba9680112b74074a1b58bc57c43fbe8b470c484555d7544d486"}),
      stock_member("property-records", "~/Tovrin/Property",
                   {"~/Tovrin/Property/Insurance", "~/Tovrin/Property/Mortgage", "~/Tovrin/Property/Taxes",
                    "~/Tovrin/Property/Warranties", "~/Tovrin/Property/Manuals", "~/Tovrin/Property/Leases"},
                   {}, 2,
                   {"8847fe63098004e3e8ea7ffadd2fbe4c0ae216b44ad23469b0968c84e714e32c",
                    "d63d75aef7e6effa141d0bc31fed1d3ffef664721f7883373d3b5650662602a4",
                    "11cf30afd240d6cd376afb0adc73b0282e5464f5a246fceff2c8065bb3a1fa3d"}),
      stock_member("garden-lawn", "~/Tovrin/Garden", {}, {4}, 5,
                   {"a7cc48c13af6eff4afeb1acc6400d97b6e326f088bbcc44235c159aa17e71057",
                    "01898acdd269f33823431ad5d05b0ef4d5b09ba0e18aba6b36ef97eb1954b91d",
                    "a813d086cd7688cc3bcdfba658e436cbab40f3778e2df51985ed9fa7369bf299",
                    "65cae7537b0acf7ac99bc12c8ed21f43aebf274ed0b32850cc65fb32b5935ba4",
                    "4acce07dee8c8c6951b2f266f9ce8f2612110ba03897aaff27b63d6fcacfd81d",
                    "aff3b30aae4c5fc65d15bebd028c8fb3b94a5e0d7e518a3eb714f457aa623e73"}),
  };
  return table;
}

// ------------------------------------------------------------------ agent_defaults.json

using Versions = std::map<std::string, std::uint32_t>;

// Keeps "no file yet" apart from "a file that cannot be used": both leave `versions` empty, but
// only the second sets `broken`, which makes `seed_stock_staff` set the file aside before writing.
struct ReadVersions {
  Versions versions;
  bool broken = false;  // a file is there but is not such an object
};

ReadVersions read_versions(const fs::path& path) {
  ReadVersions out;
  std::error_code ec;
  // The link itself is looked at, so a link leading nowhere still counts as a file that is there
  // and goes on to the read below.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return out;
  auto bytes = read_store(path);
  Json j;
  bool ok = bytes.has_value();
  if (ok) {
    // A repeated key keeps its last value.
    auto parsed = json_read::parse_value(*bytes);
    ok = parsed && parsed->is_object();
    if (ok) j = std::move(*parsed);
  }
  if (ok) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // The range is checked on the 64-bit value, before the cast: 4294967296 would otherwise wrap
      // to 0 and read as never recorded. Negative numbers, fractions and strings fail as well.
      if (!it.value().is_number_unsigned() || it.value().get<std::uint64_t>() > 0xFFFF'FFFFu) {
        ok = false;
        break;
      }
      out.versions[it.key()] = static_cast<std::uint32_t>(it.value().get<std::uint64_t>());
    }
  }
  // One bad value discards the entries read before it too, so callers get either the whole object
  // or nothing.
  if (!ok) {
    out.versions.clear();
    out.broken = true;
  }
  return out;
}

// Writes the ids in the map's sorted order, one per line, so equal contents give equal bytes. A
// single builder at 2 becomes "{", then "  "builder": 2", then "}", with no line feed at the end.
std::string versions_text(const Versions& versions) {
  if (versions.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [id, version] : versions) {
    if (!first) out += ",\n";
    first = false;
    // Ids that came from the file may hold any characters, so the key is quoted and escaped by the
    // JSON library.
    out += "  " + Json(id).dump() + ": " + std::to_string(version);
  }
  return out + "\n}";
}

// ------------------------------------------------------------------ the upgrade

bool starts(std::string_view line, std::string_view prefix) { return line.starts_with(prefix); }

std::string without_leading_space(std::string_view line) { return std::string(text::trim_start(line)); }

// The household's top section with the stock instructions.
std::string merged_text(const FrontMatter& file, const FrontMatter& stock, const std::vector<std::string>& added) {
  // `FrontMatter::lines` leaves out both "---" lines, so they are put back here and at the end.
  std::vector<std::string> out{"---"};
  bool in_always_read = false;
  bool file_has_browse = false;
  std::optional<std::string> file_browse;
  for (const auto& line : file.lines) {
    // The household's first browse line is held back and written last; further ones are dropped,
    // so the key appears once.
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
    // Only indented "- " items belong to the list being dropped. The first other line ends it and
    // is kept, so the keys after always_read survive.
    if (in_always_read && starts(line, " ") && without_leading_space(line).starts_with("- ")) continue;
    in_always_read = false;
    out.push_back(line);
  }
  // The stock browse line is taken only when the household has none, so a "browse: false" of
  // theirs is not overruled.
  if (!file_has_browse)
    for (const auto& line : stock.lines)
      if (starts(line, "browse:")) out.push_back(line);
  bool block = false;
  bool in_block = false;
  // Of the stock top section only the always_read block is copied here. Other stock keys are left
  // out, as the household's own lines stand for them; stock folders are added later by
  // `upgrade_member`.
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
  // The added entries continue the stock list directly above them, so a header is needed only when
  // the stock text brought none. Nothing may be put between that block and these entries.
  if (!added.empty() && !block) out.push_back("always_read:");
  for (const auto& entry : added) out.push_back("  - " + entry);
  if (file_browse) out.push_back(*file_browse);
  out.push_back("---");
  std::string text = text::join(out, "\n") + "\n" + stock.body;
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

// "browse: true" before the closing line, the final line feed kept.
std::string with_browse_line(std::string_view text) {
  auto lines = split_lines(text);
  std::vector<std::string> out;
  bool inserted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line is skipped because it is the opening "---"; the next such line closes the top
    // section. `inserted` keeps later "---" lines in the body from getting a browse line too.
    if (!inserted && i > 0 && trim(lines[i]) == "---") {
      out.push_back("browse: true");
      inserted = true;
    }
    out.emplace_back(lines[i]);
  }
  std::string joined = text::join(out, "\n");
  if (text.ends_with('\n')) joined += '\n';
  return joined;
}

// Parses the text before writing it, so a rewrite that would not load as this member is refused
// and the file on disk stays as it was.
Status write_member_text(const fs::path& path, std::string_view id, const std::string& text) {
  if (auto parsed = parse_agent_md(id, text); !parsed) return fail(parsed.error());
  return write_atomic(path, text);
}

// One stock row of the pass: the file as it is, brought forward.
Status upgrade_member(const StockStaff& row, const fs::path& path) {
  // `text` holds the file's contents throughout and is replaced after a write, so each later step
  // builds on the one before.
  TOVRIN_TRY(text, read_agent_md_text(path));

  auto current = parse_agent_md(row.id, text);
  auto stock = parse_agent_md(row.id, row.agent_md);
  // If either text does not parse there is nothing to compare, and the merge is skipped. A
  // household file that does not parse then ends the upgrade at the parse after this block.
  if (current && stock) {
    std::vector<StaffMember> older;
    for (auto o : row.older)
      if (auto parsed = parse_agent_md(row.id, o)) older.push_back(std::move(*parsed));
    // Only the instructions are compared, so changes to the top section do not make a file count
    // as edited. The hash is computed only when no carried text matches.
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
        // The stock instructions replace the old ones while the household's top section is kept,
        // with the always_read entries it added itself.
        std::string merged = merged_text(*file_front, *stock_front, user_added_always_read(*current, *stock, older));
        if (auto written = write_member_text(path, row.id, merged); !written) return written;
        text = std::move(merged);
      }
    }
  }

  // Parsed afresh because the merge may have replaced `text`. From here on edited files are
  // handled too: they keep their instructions but still gain the browse line and the stock
  // folders.
  TOVRIN_TRY(member, parse_agent_md(row.id, text));
  if (stock && stock->browse && !member.browse) {
    auto lines = split_lines(text);
    bool has_line = std::any_of(lines.begin(), lines.end(),
                                [](std::string_view l) { return text::trim_start(l).starts_with("browse:"); });
    // A browse line that is there but not true is the household's choice and is left alone.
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
    // Missing stock folders go after the household's own, whose order is kept: {A, C} with stock
    // {A, B} becomes {A, C, B}. A stock folder the household took off the list thus returns with a
    // version upgrade, though not at every start.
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

// Splits at the first "---" after the first line, which is itself not checked. "---", "name: A",
// "---", "Hello", "Bye" gives the one line "name: A" and the body "Hello\nBye"; a later "---"
// stays in the body.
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
  // Without a closing line there is no top section to merge, and `upgrade_member` leaves the text
  // as it is.
  return std::nullopt;
}

// Keeps what neither the current stock text nor a carried older one lists, in the file's order.
// With current {a, b, c}, stock {a} and an older {b}, only c is left. An entry known only from a
// version kept as a digest counts as the household's.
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

// Gives two lowercase digits per byte, the high half first: 0x2f becomes "2f". The digests in the
// stock table are compared as text, so they must be written in lowercase too.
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
    // The member's folder must come before those inside it. Creating "Receipts/Groceries" first
    // would also create "Receipts", which would then be found in place and never get its note.
    if (row.folder) folders.push_back({*row.folder, row.readme});
    folders.insert(folders.end(), row.subfolders.begin(), row.subfolders.end());
    for (const auto& folder : folders) {
      fs::path place = expand_home(home, folder.entry);
      // Whatever already stands there, a link included, is left alone. The note is written only
      // together with a new folder, so one the household deleted does not come back while the
      // folder remains.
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
    // A member without a file has nothing to upgrade, so the current version is recorded.
    // `changed` is set only when that differs from the record, which avoids rewriting the same
    // file at each start.
    if (!fs::exists(path, ec)) {
      auto it = versions.find(std::string(row.id));
      if (it == versions.end() || it->second != row.version) changed = true;
      versions[std::string(row.id)] = row.version;
      continue;
    }
    auto it = versions.find(std::string(row.id));
    // No record counts as 0, below every version in the table, so such a file goes through the
    // upgrade. A record higher than the row's is kept and the file left alone.
    std::uint32_t recorded = it == versions.end() ? 0 : it->second;
    if (recorded >= row.version) continue;
    // A failure returns before anything is recorded, so the next run starts again from the old
    // versions, including for members already upgraded in this one.
    if (auto upgraded = upgrade_member(row, path); !upgraded) return upgraded;
    versions[std::string(row.id)] = row.version;
    changed = true;
  }
  // After a broken read no id has a record, so each row sets `changed` and the file is replaced.
  if (!changed) return {};
  std::error_code ec;
  fs::create_directories(app_data, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // A broken file is set aside, so what it held for other ids survives.
  if (read.broken) quarantine_file(defaults);
  // Ids that are not in the stock table were read into the same map and are written back
  // unchanged.
  return write_atomic(defaults, versions_text(versions));
}

}  // namespace tovrin::staff
