// The libraries only the update check and install use, loaded on their
// first use instead of at the start (platform/library.h). Each member has
// the name and type of the library's function; `failure` is empty when all
// were found.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>
#include <sodium.h>

#include <string>

namespace tovrin::updates {

struct ArchiveLibrary {
  decltype(&::archive_read_new) archive_read_new;
  decltype(&::archive_read_free) archive_read_free;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
  decltype(&::archive_read_append_filter) archive_read_append_filter;
  decltype(&::archive_read_open) archive_read_open;
  decltype(&::archive_set_error) archive_set_error;
  decltype(&::archive_read_next_header) archive_read_next_header;
  decltype(&::archive_error_string) archive_error_string;
  decltype(&::archive_read_data) archive_read_data;
  decltype(&::archive_read_data_block) archive_read_data_block;
  decltype(&::archive_entry_pathname) archive_entry_pathname;
  decltype(&::archive_entry_hardlink) archive_entry_hardlink;
  decltype(&::archive_entry_filetype) archive_entry_filetype;
  decltype(&::archive_entry_symlink) archive_entry_symlink;
  decltype(&::archive_entry_perm) archive_entry_perm;
  decltype(&::archive_entry_size) archive_entry_size;
  decltype(&::archive_entry_size_is_set) archive_entry_size_is_set;
  std::string failure;
};

struct PlistLibrary {
  decltype(&::plist_from_memory) plist_from_memory;
  decltype(&::plist_free) plist_free;
  decltype(&::plist_get_node_type) plist_get_node_type;
  decltype(&::plist_dict_get_item) plist_dict_get_item;
  decltype(&::plist_get_string_val) plist_get_string_val;
  std::string failure;
};

// Also started (sodium_init) on its first use.
struct SodiumLibrary {
  decltype(&::crypto_generichash_statebytes) crypto_generichash_statebytes;
  decltype(&::crypto_generichash_init) crypto_generichash_init;
  decltype(&::crypto_generichash_update) crypto_generichash_update;
  decltype(&::crypto_generichash_final) crypto_generichash_final;
  decltype(&::crypto_sign_verify_detached) crypto_sign_verify_detached;
  std::string failure;
};

const ArchiveLibrary& archive_library();
const PlistLibrary& plist_library();
const SodiumLibrary& sodium_library();

}  // namespace tovrin::updates
