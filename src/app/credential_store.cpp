/*
 * Keeps text values by key in the Secret Service and in a map in memory, and answers the three
 * credential commands from them. A command's arguments are checked on the calling thread; a
 * blocking task then runs load, save or clear and answers the request. Each of these makes one
 * libsecret call with a Deadline beside it, whose thread cancels the call when time runs out. The
 * mutex guards the map and is not held during a libsecret call, so a slow service does not block
 * other users of the map.
 */
#include "app/credential_store.h"

#include <libsecret/secret.h>

#include <cctype>
#include <condition_variable>
#include <thread>

namespace kestrine::app {

namespace {

const SecretSchema* schema() {
  // `key` is the one attribute entries are matched on; the pair with the null name ends the list.
  static const SecretSchema s = {"com.fenwright.kestrine.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels `cancellable` when the call it guards takes longer than the deadline.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          // wait_for returns the predicate's value, so a spurious wake does not cancel, and a call
          // that ended before the wait began is seen at once.
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    // After the join nothing here can cancel any more, so callers close the guard's scope before
    // they read or release the cancellable.
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  // Declared last: members are built in this order, and the thread uses the three above as soon as
  // it starts.
  std::thread thread_;
};

// A cancelled call reports an error of its own, so the time-out is looked at first to give the
// more useful reason.
std::string failure(GError* error, bool timed_out) {
  std::string why = timed_out ? "no answer in time" : (error && error->message ? error->message : "unknown error");
  return "the Secret Service is not available: " + why;
}

// The key names the entry; the rule keeps it a plain attribute value.
bool valid_key(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (unsigned char c : key)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

constexpr std::size_t kMaxValue = 64 * 1024;

}  // namespace

CredentialStore::Result CredentialStore::load(const std::string& key) {
  GCancellable* cancel = g_cancellable_new();
  GError* error = nullptr;
  gchar* secret = nullptr;
  {
    Deadline d(cancel, deadline_);
    secret = secret_password_lookup_sync(schema(), cancel, &error, "key", key.c_str(), nullptr);
  }
  g_object_unref(cancel);
  Result r;
  // Only an error, a time-out included, turns to the map. A lookup that finds no entry returns
  // null without an error, and the result is then empty.
  if (error) {
    g_error_free(error);
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) r.value = it->second;
    return r;
  }
  if (secret) {
    r.value = std::string(secret);
    secret_password_free(secret);
  }
  return r;
}

CredentialStore::Result CredentialStore::save(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(mutex_);
    memory_[key] = value;
  }
  GCancellable* cancel = g_cancellable_new();
  GError* error = nullptr;
  gboolean stored = FALSE;
  {
    Deadline d(cancel, deadline_);
    stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kestrine sign-in", value.c_str(), cancel,
                                        &error, "key", key.c_str(), nullptr);
  }
  // Read before the unref below, which may free the object.
  bool timed_out = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  Result r;
  if (!stored) {
    r.ok = false;
    r.error = failure(error, timed_out) + "; kept for this run only";
  }
  if (error) g_error_free(error);
  return r;
}

CredentialStore::Result CredentialStore::clear(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    memory_.erase(key);
  }
  GCancellable* cancel = g_cancellable_new();
  GError* error = nullptr;
  {
    Deadline d(cancel, deadline_);
    secret_password_clear_sync(schema(), cancel, &error, "key", key.c_str(), nullptr);
  }
  bool timed_out = g_cancellable_is_cancelled(cancel);
  g_object_unref(cancel);
  Result r;
  if (error) {
    r.ok = false;
    r.error = failure(error, timed_out);
    g_error_free(error);
  }
  return r;
}

bool invoke_credential_command(shell::Request& req) {
  const std::string& c = req.command;
  if (c != "credential_load" && c != "credential_save" && c != "credential_clear") return false;
  std::string error;
  auto key = shell::arg_string(req, "key", error);
  // The comma expression rejects first and then yields true: the command was recognised and has
  // had its answer.
  if (!key) return req.resolver.reject_text(error), true;
  if (!valid_key(*key)) {
    return req.resolver.reject_text(shell::invalid_args("key", c, "expected 1 to 64 of A-Z a-z 0-9 _ - .")), true;
  }
  std::optional<std::string> value;
  if (c == "credential_save") {
    value = shell::arg_string(req, "value", error);
    if (!value) return req.resolver.reject_text(error), true;
    // A value of exactly 65536 bytes still passes. A NUL is refused because save hands over
    // c_str(), where the text would end at that byte.
    if (value->size() > kMaxValue || value->find('\0') != std::string::npos) {
      return req.resolver.reject_text(shell::invalid_args("value", c, "too long or not text")), true;
    }
  }
  auto store = req.app.state ? req.app.state->try_get<CredentialStore>() : nullptr;
  if (!store || !req.app.runtime) return req.resolver.reject_text("the credential store is not set up"), true;
  // libsecret's calls wait on D-Bus: never on the main context.
  req.app.runtime->spawn_blocking(
      [store, command = c, key = *key, value = std::move(value), resolver = std::move(req.resolver)]() mutable {
        CredentialStore::Result r;
        if (command == "credential_load") {
          r = store->load(key);
          return resolver.resolve(r.value ? shell::Json(*r.value) : shell::Json(nullptr));
        }
        // `value` is set for credential_save alone, the one branch that dereferences it.
        r = command == "credential_save" ? store->save(key, *value) : store->clear(key);
        if (r.ok) resolver.resolve(shell::Json(nullptr));
        else resolver.reject_text(r.error);
      });
  return true;
}

}  // namespace kestrine::app
