/*
 * Loads the archive, plist and sodium libraries at run time and hands out tables of their function
 * pointers. Each accessor fills its table inside a function-local static, so the loading happens
 * once, on the first call, even when several threads arrive together. A failed load is kept for
 * the life of the process and not tried again. Callers must look at failure before they use a
 * pointer from the table.
 */
#include "updates/libraries.h"

#include "platform/library.h"

// Each function is bound under the member's own name.
#define TOVRIN_BIND(lib, out, name) lib.bind(out.name, #name)

namespace tovrin::updates {

const ArchiveLibrary& archive_library() {
  static const ArchiveLibrary loaded = [] {
    platform::Library lib(TOVRIN_ARCHIVE_SONAME);
    ArchiveLibrary a{};
    TOVRIN_BIND(lib, a, archive_read_new);
    TOVRIN_BIND(lib, a, archive_read_free);
    TOVRIN_BIND(lib, a, archive_read_support_format_tar);
    TOVRIN_BIND(lib, a, archive_read_append_filter);
    TOVRIN_BIND(lib, a, archive_read_open);
    TOVRIN_BIND(lib, a, archive_set_error);
    TOVRIN_BIND(lib, a, archive_read_next_header);
    TOVRIN_BIND(lib, a, archive_error_string);
    TOVRIN_BIND(lib, a, archive_read_data);
    TOVRIN_BIND(lib, a, archive_read_data_block);
    TOVRIN_BIND(lib, a, archive_entry_pathname);
    TOVRIN_BIND(lib, a, archive_entry_hardlink);
    TOVRIN_BIND(lib, a, archive_entry_filetype);
    TOVRIN_BIND(lib, a, archive_entry_symlink);
    TOVRIN_BIND(lib, a, archive_entry_perm);
    TOVRIN_BIND(lib, a, archive_entry_size);
    TOVRIN_BIND(lib, a, archive_entry_size_is_set);
    // Read after the last bind, so that it covers each function above.
    a.failure = lib.failure();
    return a;
  }();
  return loaded;
}

const PlistLibrary& plist_library() {
  static const PlistLibrary loaded = [] {
    platform::Library lib(TOVRIN_PLIST_SONAME);
    PlistLibrary p{};
    TOVRIN_BIND(lib, p, plist_from_memory);
    TOVRIN_BIND(lib, p, plist_free);
    TOVRIN_BIND(lib, p, plist_get_node_type);
    TOVRIN_BIND(lib, p, plist_dict_get_item);
    TOVRIN_BIND(lib, p, plist_get_string_val);
    p.failure = lib.failure();
    return p;
  }();
  return loaded;
}

const SodiumLibrary& sodium_library() {
  static const SodiumLibrary loaded = [] {
    platform::Library lib(TOVRIN_SODIUM_SONAME);
    SodiumLibrary s{};
    // Needed only for this one call, so it is a local and not a member of the table.
    decltype(&::sodium_init) start = nullptr;
    lib.bind(start, "sodium_init");
    TOVRIN_BIND(lib, s, crypto_generichash_statebytes);
    TOVRIN_BIND(lib, s, crypto_generichash_init);
    TOVRIN_BIND(lib, s, crypto_generichash_update);
    TOVRIN_BIND(lib, s, crypto_generichash_final);
    TOVRIN_BIND(lib, s, crypto_sign_verify_detached);
    s.failure = lib.failure();
    // sodium_init returns 0 on success, 1 when already started and -1 on failure, so only a
    // negative result counts. The test of failure comes first because start may not have been
    // bound.
    if (s.failure.empty() && start() < 0) s.failure = "libsodium could not start";
    return s;
  }();
  return loaded;
}

}  // namespace tovrin::updates

#undef TOVRIN_BIND
