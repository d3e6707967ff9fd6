// The sign-in token's home: the desktop's Secret Service (libsecret), one entry per key,
// with an in-memory copy for the run where no Secret Service answers. Never a file.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace kestrine::app {

class CredentialStore {
 public:
  struct Result {
    bool ok = true;
    std::optional<std::string> value;  // load: the stored text, if any
    std::string error;                 // !ok: why (never the stored text)
  };

  // `deadline` bounds each call to the Secret Service, so a service that never answers
  // (a keyring waiting on a prompt nobody sees) cannot hold a caller for ever.
  explicit CredentialStore(std::chrono::milliseconds deadline = std::chrono::seconds(10)) : deadline_(deadline) {}

  // The stored text: the Secret Service's entry, else (when it cannot be reached) the
  // copy kept for this run; nullopt when there is none. Never fails.
  Result load(const std::string& key);
  // Keeps the copy for the run, then writes the Secret Service's entry; !ok when that
  // write fails (the copy still serves this run).
  Result save(const std::string& key, const std::string& value);
  // Drops the copy and the entry; !ok when the Secret Service could not delete it.
  Result clear(const std::string& key);

 private:
  std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::map<std::string, std::string> memory_;
};

// `credential_load` {key}, `credential_save` {key, value}, `credential_clear` {key}:
// run on the blocking pool, off the main context. False for any other command name.
bool invoke_credential_command(shell::Request& req);

}  // namespace kestrine::app
