/*
 * Keeps key-value stores as JSON files in the application-data folder and serves them by resource
 * number. "load" checks the name, reads the file over the given defaults and registers a
 * StoreFile; later commands find it by that number and work on its in-memory values under its own
 * mutex. Values reach the disk on "save", or after each changing command when auto-save is on. The
 * plugin also remembers which number belongs to which path, so that loading a file twice yields
 * one shared store.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

namespace fs = std::filesystem;

struct StoreError {
  std::string text;
};

// "at line L column C" of a 1-based byte offset into `text`.
std::string position_text(const std::string& text, std::size_t byte) {
  std::size_t line = 1, column = 0;
  // The parser may report a position one past the last byte when the input ends early, so it is
  // clamped.
  std::size_t end = std::min(byte, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads the whole store file; nullopt with `error` set on failure (the system text for
// a file that cannot be read, "failed to deserialize store: ..." for bad content).
std::optional<Json> read_store_file(const fs::path& file, StoreError& error, bool* missing = nullptr) {
  // A link planted in the folder is not followed.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a failed open writes `*missing`, so the caller must start it at false.
    if (missing) *missing = errno == ENOENT;
    error.text = os_error(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error text is taken before close, which could overwrite errno.
      error.text = os_error(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  ::close(fd);
  // Nesting depth is checked on the raw text, before any Json value is built from it.
  if (json_too_deep(text)) {
    error.text = "failed to deserialize store: " + json_too_deep_reason();
    return std::nullopt;
  }
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string reason = e.what();
    // The library's text reads "[json.exception...] parse error at line 1, column 1: why".
    if (auto colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
    // The prefix is 35 characters long. Messages about other contexts, such as an object key, keep
    // their full wording.
    if (reason.rfind("syntax error while parsing value - ", 0) == 0) reason = reason.substr(35);
    error.text = "failed to deserialize store: " + reason + " " + position_text(text, e.byte);
    return std::nullopt;
  }
  if (!value.is_object()) {
    error.text = "failed to deserialize store: invalid type: " + std::string(value.type_name()) +
                 ", expected a map " + position_text(text, text.size());
    return std::nullopt;
  }
  return value;
}

// Temp file in the same folder, flushed, renamed over the store, folder flushed: a crash
// leaves the old file or the new one, never a torn one.
bool write_atomically(const fs::path& file, const std::string& text, StoreError& error) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    error.text = os_error(ec);
    return false;
  }
  std::random_device rd;
  // The leading dot keeps the temporary name outside what store_file accepts, so it cannot be
  // loaded as a store. With O_EXCL below, a name that already exists makes the open fail instead
  // of being overwritten.
  std::string tmp_name = "." + file.filename().string() + ".tmp-" + std::to_string(rd()) + std::to_string(rd());
  fs::path tmp = file.parent_path() / tmp_name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error.text = os_error(errno);
    return false;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  int failure = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= std::size_t(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the store's name
  // pointing at incomplete content. Each later step runs only if nothing failed before, except
  // close, and the first error is the one reported.
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(tmp.c_str(), file.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(tmp.c_str());
    error.text = os_error(failure);
    return false;
  }
  // The new file is already in place here, so a folder that cannot be opened or flushed does not
  // turn the save into a failure.
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// One open store. `data_` holds the live values, `defaults_` what they fall back to, and the file
// is touched only by read() and save(). The class does not lock by itself: callers hold `mutex`
// around its methods once the store is registered.
class StoreFile final : public Resource {
 public:
  StoreFile(fs::path file, Json defaults, bool auto_save)
      : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save) {
    data_ = defaults_;
  }

  std::mutex mutex;
  const fs::path& file() const { return file_; }

  // Defaults first, the file's values over them.
  bool read(StoreError& error, bool missing_is_empty) {
    bool missing = false;
    auto value = read_store_file(file_, error, &missing);
    if (!value) {
      // With `missing_is_empty`, a file that does not exist yet counts as an empty one and leaves
      // just the defaults. Other failures return before `data_` is touched, so the old values
      // survive.
      if (missing && missing_is_empty) {
        data_ = defaults_;
        return true;
      }
      return false;
    }
    data_ = defaults_;
    // The merge covers the top level only. Defaults {"a":1,"b":{"x":1}} with a file of
    // {"b":{"y":2}} give {"a":1,"b":{"y":2}}.
    for (auto& [k, v] : value->items()) data_[k] = v;
    return true;
  }
  bool save(StoreError& error) const { return write_atomically(file_, data_.dump(2), error); }
  // Leaves the current values alone; new defaults count from the next reset() or read().
  void set_options(Json defaults, bool auto_save) {
    defaults_ = std::move(defaults);
    auto_save_ = auto_save;
  }
  void reset() { data_ = defaults_; }

  Json& data() { return data_; }
  bool auto_save() const { return auto_save_; }

 private:
  fs::path file_;
  Json defaults_;
  Json data_;
  bool auto_save_;
};

// A store is a plain file name with the store extension, directly in the
// application-data folder: no folder part (so never inside the library's or another
// plugin's folder), no hidden name, nothing the file system cannot hold.
std::optional<fs::path> store_file(const AppPaths& paths, const std::string& name) {
  constexpr std::string_view kExtension = ".dat";
  if (name.size() <= kExtension.size() || name.size() > 255 || !name.ends_with(kExtension) || name.front() == '.')
    return std::nullopt;
  // Read as unsigned so that bytes of 0x80 and above, as in UTF-8 names, do not turn negative and
  // fail the control-character test.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return paths.app_data / name;
}

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  bool invoke(Request& req) override {
    static const char* const kCommands[] = {"clear", "delete", "entries", "get",   "get_store", "has",  "keys",
                                            "length", "load",  "reload",  "reset", "save",      "set",  "values"};
    // Unknown commands leave here, so the chain further down needs no final else.
    if (std::find_if(std::begin(kCommands), std::end(kCommands), [&](const char* k) { return req.command == k; }) ==
        std::end(kCommands))
      return false;
    auto env = plugin_env(req.app);
    if (!env) {
      req.resolver.reject_text("the store plugin is not set up");
      return true;
    }
    if (req.command == "load") return load(req, *env);
    if (req.command == "get_store") return get_store(req, *env);

    std::string error;
    auto rid = arg_u32(req, "rid", error);
    if (!rid) return fail(req, error);
    auto store = env->resources.get_as<StoreFile>(*rid);
    if (!store) return fail(req, invalid_resource(*rid));
    // Held to the end of the command, so the change, any auto-save and the answer belong together.
    std::lock_guard lock(store->mutex);
    Json& data = store->data();
    const std::string& c = req.command;
    StoreError serr;
    bool changed = false;
    Json answer = nullptr;

    if (c == "get" || c == "has" || c == "delete" || c == "set") {
      auto key = arg_string(req, "key", error);
      if (!key) return fail(req, error);
      auto it = data.find(*key);
      if (c == "get") {
        // The second element tells a stored null, [null, true], from an absent key, [null, false].
        answer = it == data.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
      } else if (c == "has") {
        answer = it != data.end();
      } else if (c == "delete") {
        // Worked out before the erase, which invalidates `it`.
        answer = it != data.end();
        if (it != data.end()) data.erase(it), changed = true;
      } else {
        const Json* value = arg_value(req, "value", error);
        if (!value) return fail(req, error);
        data[*key] = *value;
        changed = true;
      }
    } else if (c == "keys" || c == "values" || c == "entries") {
      answer = Json::array();
      for (auto& [k, v] : data.items()) {
        if (c == "keys") answer.push_back(k);
        else if (c == "values") answer.push_back(v);
        else answer.push_back(Json::array({k, v}));
      }
    } else if (c == "length") {
      answer = data.size();
    } else if (c == "clear") {
      // Drops the defaults too, unlike "reset", which brings them back.
      data = Json::object();
      changed = true;
    } else if (c == "reset") {
      store->reset();
      changed = true;
    } else if (c == "reload") {
      // Here a missing file is an error. `changed` stays false because the values have just come
      // from the disk.
      if (!store->read(serr, false)) return fail(req, serr.text);
    } else if (c == "save") {
      if (!store->save(serr)) return fail(req, serr.text);
    }
    // If this save fails, the caller gets the error but the change stays in memory.
    if (changed && store->auto_save() && !store->save(serr)) return fail(req, serr.text);
    req.resolver.resolve(answer);
    return true;
  }

 private:
  // Returns true because a rejected command still counts as handled.
  static bool fail(Request& req, const std::string& text) {
    req.resolver.reject_text(text);
    return true;
  }

  // Closing a resource does not update `open_`, so an entry counts only while its number still
  // leads to a StoreFile. Callers hold `mutex_`.
  std::optional<std::uint32_t> open_rid(PluginEnv& env, const fs::path& file) {
    auto it = open_.find(file.string());
    if (it != open_.end() && env.resources.get_as<StoreFile>(it->second)) return it->second;
    return std::nullopt;
  }

  bool load(Request& req, PluginEnv& env) {
    std::string error;
    auto name = arg_string(req, "path", error);
    if (!name) return fail(req, error);
    auto file = store_file(env.paths, *name);
    if (!file) {
      return fail(req, "store path must name a file inside the application's data folder: " + *name);
    }
    Json defaults = Json::object();
    bool auto_save = false, create_new = false;
    // Options of the wrong type are ignored rather than rejected.
    if (auto o = req.args.find("options"); o != req.args.end() && o->is_object()) {
      if (auto d = o->find("defaults"); d != o->end() && d->is_object()) defaults = *d;
      if (auto a = o->find("autoSave"); a != o->end()) {
        // A number of zero or more also switches auto-save on, so 0 and 100 both enable it and -1
        // does not. The size of the number has no effect here.
        auto_save = (a->is_boolean() && a->get<bool>()) || (a->is_number() && a->get<double>() >= 0);
      }
      if (auto n = o->find("createNew"); n != o->end() && n->is_boolean()) create_new = n->get<bool>();
    }
    // Held across the lookup, the read and the registration, so two loads of one path cannot
    // create two stores. The order is this mutex first, then the store's own.
    std::lock_guard lock(mutex_);
    if (auto rid = open_rid(env, *file)) {
      // One store per file: a second load shares the first one's values.
      auto store = env.resources.get_as<StoreFile>(*rid);
      std::lock_guard slock(store->mutex);
      // The latest load decides the options: leaving them out here resets the defaults to empty
      // and turns auto-save off.
      store->set_options(defaults, auto_save);
      if (create_new) store->reset();
      req.resolver.resolve(Json(*rid));
      return true;
    }
    auto store = std::make_shared<StoreFile>(*file, defaults, auto_save);
    StoreError serr;
    // With createNew the file is not read, but it stays on disk until a save replaces it. A failed
    // read returns before anything is registered.
    if (!create_new && !store->read(serr, true)) return fail(req, serr.text);
    std::uint32_t rid = env.resources.add(store);
    open_[file->string()] = rid;
    req.resolver.resolve(Json(rid));
    return true;
  }

  bool get_store(Request& req, PluginEnv& env) {
    std::string error;
    auto name = arg_string(req, "path", error);
    if (!name) return fail(req, error);
    auto file = store_file(env.paths, *name);
    std::lock_guard lock(mutex_);
    // An unacceptable name is answered with null, like a store that is not open, where "load"
    // would reject it.
    std::optional<std::uint32_t> rid = file ? open_rid(env, *file) : std::nullopt;
    req.resolver.resolve(rid ? Json(*rid) : Json(nullptr));
    return true;
  }

  std::mutex mutex_;
  // Full path to resource number, guarded by `mutex_`.
  std::map<std::string, std::uint32_t> open_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace kestrine::shell
