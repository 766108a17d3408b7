// The platform secret store: credentials for other systems (the other
// computer's AI key, tool-server tokens) kept out of settings files. On Linux
// the Secret Service through libsecret; a recording double for tests; and,
// where no store can be reached, the running session's memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace tovrin::platform {

// Why a look-up failed: the store could not be reached at all, or it was
// reached and answered with a failure.
struct LookupFailure {
  bool unreachable = false;
  std::string text;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // As lookup, telling an unreachable store from one that failed; the
  // default counts every failure as the store's own.
  virtual std::expected<std::optional<std::string>, LookupFailure> lookup_item(const std::string& name);
  // The secret stored under `name`; nothing when none is; a failure when the
  // store cannot be reached.
  virtual Result<std::optional<std::string>> lookup(const std::string& name) = 0;
  // Stores `secret` under `name` with a label the household sees in the
  // system's password manager.
  virtual Status store(const std::string& name, const std::string& label, const std::string& secret) = 0;
  // Removes what is stored under `name` (nothing stored is no failure).
  virtual Status remove(const std::string& name) = 0;
};

// A store in memory; `reachable` false makes every call fail as an absent
// store does.
class MemorySecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& name) override;
  Status store(const std::string& name, const std::string& label, const std::string& secret) override;
  Status remove(const std::string& name) override;

  std::expected<std::optional<std::string>, LookupFailure> lookup_item(const std::string& name) override;

  void set_reachable(bool on);
  // While set, a reachable store answers every look-up with this failure.
  void set_failure(std::optional<std::string> text);
  std::map<std::string, std::string> contents();

 private:
  std::mutex mutex_;
  bool reachable_ = true;
  std::optional<std::string> failure_;
  std::map<std::string, std::string> secrets_;
};

// The Secret Service of the user's session (fails fast when there is no
// session bus).
std::unique_ptr<SecretStore> make_system_secret_store();

// The process's store: the system's unless a test installed another.
SecretStore& secret_store();
// Installs `store` (not owned); nullptr restores the system's. Also forgets
// what the session kept.
void set_secret_store(SecretStore* store);

// What callers use. Reads and writes go to the process's store; where it
// cannot be reached the secret is kept in this process's memory for the
// running session only, and one line says so on standard error (once per
// process). An empty secret removes the entry.
std::optional<std::string> read_secret(const std::string& name);
void write_secret(const std::string& name, const std::string& label, const std::string& secret);

}  // namespace tovrin::platform
