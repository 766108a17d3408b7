// An update feed for tests: the test hub on 127.0.0.1 (HTTPS, its own
// certificate authority) serving a release document and release archives
// made at test time, signed by the real minisign with a throw-away key.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "test_hub.h"
#include "updates/updates.h"

namespace tovrin::testing {

inline void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the NUL
  return out;
}

inline std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// A minisign key pair in its own folder.
class Signer {
 public:
  Signer() : dir_(make_test_folder("minisign-")) {
    run_or_throw("minisign -G -W -p '" + public_file().string() + "' -s '" + (dir_ / "key.sec").string() + "'");
  }
  std::filesystem::path public_file() const { return dir_ / "key.pub"; }
  std::string public_key() const { return read_file(public_file()); }
  // The Base64 of the signature file of `bytes`.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "timestamp:1") const {
    auto data = dir_ / "data";
    write_file(data, bytes);
    run_or_throw("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir_ / "key.sec").string() + "' -t '" +
                 trusted + "' -m '" + data.string() + "' -x '" + (dir_ / "data.minisig").string() + "'");
    return base64(read_file(dir_ / "data.minisig"));
  }

 private:
  std::filesystem::path dir_;
};

struct Entry {
  enum class Type { file, dir, symlink, hardlink, chardev };
  Entry(std::string path, std::string content = "", Type type = Type::file, std::string link = "", unsigned mode = 0644)
      : path(std::move(path)), content(std::move(content)), type(type), link(std::move(link)), mode(mode) {}
  std::string path;
  std::string content;
  Type type = Type::file;
  std::string link;  // the target of a link
  unsigned mode = 0644;
};

// A tar archive of the entries, in order, gzip-compressed unless told.
inline std::string tar_gz(const std::vector<Entry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buffer(entries.size() * 4096 + 1'000'000);
  for (const auto& e : entries) buffer.resize(buffer.size() + e.content.size() + 1024);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case Entry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Type::dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case Entry::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case Entry::Type::chardev:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    if (e.type == Entry::Type::file && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// `bytes` as a downloaded archive, kept in a test folder.
inline updates::ArchiveFile archive_file(const std::string& bytes) {
  auto file = updates::ArchiveFile::create(make_test_folder("archive-"));
  if (!file || !file->append(bytes)) throw std::runtime_error("could not keep a test archive");
  return std::move(*file);
}

inline std::string xml_plist(const std::string& identifier, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n"
         "</dict></plist>\n";
}

// The same property list in binary form, by plistutil.
inline std::string binary_plist(const std::string& xml) {
  auto dir = make_test_folder("plist-");
  write_file(dir / "in.plist", xml);
  run_or_throw("plistutil -i '" + (dir / "in.plist").string() + "' -o '" + (dir / "out.plist").string() + "' -f bin");
  return read_file(dir / "out.plist");
}

// The entries of a release holding Tovrin at `version` with `plist`, and
// a program in Contents/MacOS.
inline std::vector<Entry> release_entries(const std::string& plist, const std::string& program = "#!/bin/sh\n") {
  return {{"Tovrin.app", "", Entry::Type::dir},
          {"Tovrin.app/Contents", "", Entry::Type::dir},
          {"Tovrin.app/Contents/Info.plist", plist},
          {"Tovrin.app/Contents/MacOS", "", Entry::Type::dir},
          {"Tovrin.app/Contents/MacOS/tovrin-desktop", program, Entry::Type::file, "", 0755}};
}

// A route answering `body` with `status`, in pieces of `piece` bytes with
// `delay_ms` before each.
inline HubRoute served(std::string body, int status = 200, int delay_ms = 0, std::size_t piece = 262'144) {
  HubRoute r;
  r.status = status;
  r.body = std::move(body);
  r.chunk_delay_ms = delay_ms;
  r.piece_bytes = piece;
  return r;
}

// The test hub with a signer; `feed()` points the updates at it.
class FeedSession {
 public:
  FeedSession() : hub_({}) {}
  TestHub& hub() { return hub_; }
  const Signer& signer() const { return signer_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(hub_.port()); }
  updates::Feed feed() const {
    return updates::Feed{base(), signer_.public_key(), platform::http::TestRoute{hub_.ca_file().string(), hub_.port()}};
  }
  // Serves `archive` at /release.tar.gz and a release document offering it
  // as `version`, signed with `signature` (the signer's when empty).
  void offer(const std::string& version, const std::string& archive, std::string signature = "") {
    if (signature.empty()) signature = signer_.sign(archive);
    hub_.route("/release.tar.gz", served(archive));
    Json doc = {{"version", version}, {"notes", "Better things."}, {"pub_date", "2026-12-01T00:00:00Z"},
                {"url", base() + "/release.tar.gz"}, {"signature", signature}};
    hub_.route("/beta/latest.json", served(doc.dump()));
  }

 private:
  TestHub hub_;
  Signer signer_;
};

}  // namespace tovrin::testing
