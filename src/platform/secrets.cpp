/*
 * Keeps named secrets in the desktop's Secret Service through libsecret or in a plain map, with
 * process memory as the fallback when the store refuses a write. read_secret and write_secret look
 * first at the session's two maps, then call whichever store secret_store() returns, and record
 * the outcome for the next call. The session mutex guards those maps and is released around the
 * store call, which can block. libsecret is used only through function pointers, after a check
 * that a session bus exists.
 */
#include "platform/secrets.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <libsecret/secret.h>

#include "platform/library.h"

namespace tovrin::platform {

// ------------------------------------------------------------------ memory

Result<std::optional<std::string>> MemorySecretStore::lookup(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return fail("the secret store is not available");
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecretStore::store(const std::string& name, const std::string&, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return fail("the secret store is not available");
  secrets_[name] = secret;
  return {};
}

Status MemorySecretStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return fail("the secret store is not available");
  secrets_.erase(name);
  return {};
}

std::expected<std::optional<std::string>, LookupFailure> SecretStore::lookup_item(const std::string& name) {
  auto found = lookup(name);
  if (!found) return std::unexpected(LookupFailure{false, found.error()});
  return *found;
}

std::expected<std::optional<std::string>, LookupFailure> MemorySecretStore::lookup_item(const std::string& name) {
  {
    // The block ends before lookup is called because lookup takes this same non-recursive mutex;
    // holding it across the call would deadlock.
    std::lock_guard lock(mutex_);
    if (!reachable_) return std::unexpected(LookupFailure{true, "the secret store is not available"});
    // Tested after reachable_, so an unreachable store is reported as unreachable even when a
    // failure text is set.
    if (failure_) return std::unexpected(LookupFailure{false, *failure_});
  }
  auto found = lookup(name);
  if (!found) return std::unexpected(LookupFailure{false, found.error()});
  return *found;
}

void MemorySecretStore::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void MemorySecretStore::set_reachable(bool on) {
  std::lock_guard lock(mutex_);
  reachable_ = on;
}

// Returns a copy taken under the lock, so the caller can inspect it while other threads go on
// using the store.
std::map<std::string, std::string> MemorySecretStore::contents() {
  std::lock_guard lock(mutex_);
  return secrets_;
}

// ------------------------------------------------------------------ Secret Service

namespace {

const SecretSchema* schema() {
  // Built once and kept for the life of the process, so the pointer handed to libsecret stays
  // valid.
  static const SecretSchema s = [] {
    // Zeroing the whole struct matters: libsecret reads attributes up to the first null name, so
    // the unused slots end the list.
    SecretSchema out{};
    out.name = "org.tovrin.Secret";
    out.flags = SECRET_SCHEMA_NONE;
    // The calls below pass their attribute under this same key, "name"; the two must stay equal or
    // libsecret rejects the call.
    out.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

// Without a session bus libsecret would try to start one; there is nothing
// to reach then, so say so at once.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A set address is accepted as it is, without trying to connect; a dead bus then shows up as an
  // error from the libsecret call.
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  // The usual place of a user bus socket: a runtime directory of /run/user/1000 gives
  // /run/user/1000/bus. A plain file there does not count.
  std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// libsecret, with the GLib calls its answers need, loaded at the first use
// of the store instead of at the start.
struct SecretLibrary {
  decltype(&::secret_password_lookup_sync) secret_password_lookup_sync;
  decltype(&::secret_password_store_sync) secret_password_store_sync;
  decltype(&::secret_password_clear_sync) secret_password_clear_sync;
  decltype(&::secret_password_free) secret_password_free;
  decltype(&::g_error_free) g_error_free;
  decltype(&::g_dbus_error_quark) g_dbus_error_quark;
  decltype(&::g_io_error_quark) g_io_error_quark;
  // Not empty when the library cannot be used; reachable_library tests it before handing out the
  // pointers above.
  std::string failure;
};

const SecretLibrary& secret_library() {
  // Loading is tried once per process and its result kept, a failure included, so later calls get
  // the same answer without another attempt.
  static const SecretLibrary loaded = [] {
    Library lib(TOVRIN_SECRET_SONAME);
    SecretLibrary s{};
    lib.bind(s.secret_password_lookup_sync, "secret_password_lookup_sync");
    lib.bind(s.secret_password_store_sync, "secret_password_store_sync");
    lib.bind(s.secret_password_clear_sync, "secret_password_clear_sync");
    lib.bind(s.secret_password_free, "secret_password_free");
    lib.bind(s.g_error_free, "g_error_free");
    lib.bind(s.g_dbus_error_quark, "g_dbus_error_quark");
    lib.bind(s.g_io_error_quark, "g_io_error_quark");
    s.failure = lib.failure();
    return s;
  }();
  return loaded;
}

// The library, or why the store cannot be reached.
std::expected<const SecretLibrary*, std::string> reachable_library() {
  // The bus is checked first and on each call, so without one the library is not even loaded.
  if (!session_bus_present()) return std::unexpected("no session bus for the Secret Service");
  const SecretLibrary& lib = secret_library();
  if (!lib.failure.empty()) return std::unexpected(lib.failure);
  return &lib;
}

// Takes ownership of `error`: the message is copied before the error is freed, so the pointer must
// not be used afterwards. A null error, or one without a message, gives the fallback.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) secret_library().g_error_free(error);
  return text;
}

// Each operation uses libsecret's blocking calls with no cancellable, so the calling thread waits
// for the service. The attribute pairs are variadic and must end with nullptr.
class SystemSecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& name) override {
    auto lib = reachable_library();
    if (!lib) return fail(lib.error());
    GError* error = nullptr;
    gchar* value = (*lib)->secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) return fail(take_error(error, "secret lookup failed"));
    // No value and no error means that no item matches the name, which is an answer and not a
    // failure.
    if (!value) return std::optional<std::string>{};
    // Copied first, because the buffer belongs to libsecret and has to go back through its own
    // free function.
    std::string out = value;
    (*lib)->secret_password_free(value);
    return std::optional<std::string>{std::move(out)};
  }

  std::expected<std::optional<std::string>, LookupFailure> lookup_item(const std::string& name) override {
    auto lib = reachable_library();
    if (!lib) return std::unexpected(LookupFailure{true, lib.error()});
    GError* error = nullptr;
    gchar* value = (*lib)->secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) {
      // A bus or a service that does not answer is a store out of reach.
      bool unreachable = error->domain == (*lib)->g_dbus_error_quark() || error->domain == (*lib)->g_io_error_quark();
      // `unreachable` is worked out before this line because take_error frees the error whose
      // domain it reads.
      return std::unexpected(LookupFailure{unreachable, take_error(error, "secret lookup failed")});
    }
    if (!value) return std::optional<std::string>{};
    std::string out = value;
    (*lib)->secret_password_free(value);
    return std::optional<std::string>{std::move(out)};
  }

  Status store(const std::string& name, const std::string& label, const std::string& secret) override {
    auto lib = reachable_library();
    if (!lib) return fail(lib.error());
    GError* error = nullptr;
    // An item with the same schema and name in the default collection is replaced, so storing
    // twice leaves one entry.
    gboolean ok = (*lib)->secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "name", name.c_str(), nullptr);
    // The call can return false with no error set; take_error then falls back to the fixed text.
    if (!ok || error) return fail(take_error(error, "secret store failed"));
    return {};
  }

  Status remove(const std::string& name) override {
    auto lib = reachable_library();
    if (!lib) return fail(lib.error());
    GError* error = nullptr;
    (*lib)->secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
    // The clear call also returns false when nothing matched, so its result is ignored and only an
    // error counts as failure.
    if (error) return fail(take_error(error, "secret removal failed"));
    return {};
  }
};

// Null stands for the system store; being atomic, it is read in secret_store() without a lock.
std::atomic<SecretStore*> installed{nullptr};

SecretStore& system_store() {
  static std::unique_ptr<SecretStore> store = make_system_secret_store();
  return *store;
}

// Secrets kept for this session only, because the store could not take them.
struct Session {
  std::mutex mutex;
  // An entry here outranks `known`: the store did not take this value, so whatever it holds may be
  // older.
  std::map<std::string, std::string> secrets;
  // What the store answered or was given, so the store (and any unlock
  // prompt it shows) is asked at most once per secret and process.
  std::map<std::string, std::optional<std::string>> known;
  bool warned = false;
};

Session& session() {
  static Session s;
  return s;
}

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<SystemSecretStore>(); }

SecretStore& secret_store() {
  SecretStore* s = installed.load();
  return s ? *s : system_store();
}

void set_secret_store(SecretStore* store) {
  installed.store(store);
  std::lock_guard lock(session().mutex);
  session().secrets.clear();
  // Otherwise reads would go on returning the previous store's answers after the switch.
  session().known.clear();
  session().warned = false;
}

std::optional<std::string> read_secret(const std::string& name) {
  {
    std::lock_guard lock(session().mutex);
    auto it = session().secrets.find(name);
    if (it != session().secrets.end()) return it->second;
    auto known = session().known.find(name);
    // The remembered answer may be "nothing stored", so a missing secret is not looked up again
    // either.
    if (known != session().known.end()) return known->second;
  }
  auto found = secret_store().lookup(name);
  // A failed look-up reads as no secret and is not remembered, so the next read asks the store
  // again.
  if (!found) return std::nullopt;
  // Taken again only now: a look-up waiting on a prompt does not hold up threads reading names
  // already in the maps.
  std::lock_guard lock(session().mutex);
  session().known[name] = *found;
  return *found;
}

void write_secret(const std::string& name, const std::string& label, const std::string& secret) {
  {
    // Unchanged since the store (or this session) last had it: every save of
    // the settings hands the key back, and the store, with any unlock prompt
    // it shows, is not asked again for the same value.
    std::lock_guard lock(session().mutex);
    auto kept = session().secrets.find(name);
    if (kept != session().secrets.end()) {
      if (kept->second == secret) return;
    } else if (auto known = session().known.find(name); known != session().known.end()) {
      // Known to be absent counts as equal to an empty secret, so clearing a name that has no
      // entry returns here without a call to the store.
      if (known->second.value_or("") == secret) return;
    }
  }
  Status done = secret.empty() ? secret_store().remove(name) : secret_store().store(name, label, secret);
  std::lock_guard lock(session().mutex);
  if (done) {
    // The store now has the value, so the session's copy goes and reads are served from `known`.
    session().secrets.erase(name);
    session().known[name] = secret.empty() ? std::nullopt : std::optional<std::string>(secret);
    return;
  }
  // After a failed write the earlier answer no longer counts. A new secret is served from the
  // session copy; after a failed removal neither map has the name, so the next read asks the
  // store.
  session().known.erase(name);
  if (secret.empty()) {
    session().secrets.erase(name);
  } else {
    session().secrets[name] = secret;
  }
  if (!session().warned) {
    session().warned = true;
    std::fprintf(stderr, "secret store: %s; keys for other systems are kept for this session only\n",
                 done.error().c_str());
  }
}

}  // namespace tovrin::platform
