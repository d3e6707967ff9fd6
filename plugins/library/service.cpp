#include "service.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "library/json_writer.h"
#include "library/paths_names.h"
#include "library/settle.h"

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;

AccessAnswer allow_all_access(LibraryAccess) { return {}; }

UndoTokens::UndoTokens(std::chrono::milliseconds window, MonoClock now) : window_(window), now_(std::move(now)) {}

std::string UndoTokens::issue(const std::string& entry_id) {
  std::string token = lib::new_uuid_v4();
  std::lock_guard lock(mutex_);
  const auto now = now_();
  for (auto it = map_.begin(); it != map_.end();) {
    if (now - it->second.second > window_) it = map_.erase(it);
    else ++it;
  }
  map_[entry_id] = {token, now};
  return token;
}

std::optional<std::chrono::steady_clock::time_point> UndoTokens::redeem(const std::string& entry_id,
                                                                        std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(entry_id);
  if (it == map_.end() || it->second.first != token) return std::nullopt;
  // A token exactly as old as the window still counts.
  if (now_() - it->second.second > window_) return std::nullopt;
  auto issued = it->second.second;
  map_.erase(it);
  return issued;
}

void UndoTokens::put_back(const std::string& entry_id, std::string token,
                          std::chrono::steady_clock::time_point issued) {
  std::lock_guard lock(mutex_);
  map_[entry_id] = {std::move(token), issued};
}

std::shared_ptr<LibraryState> build_library_state(const LibraryPluginConfig& config,
                                                  std::variant<fs::path, std::string> root, std::string app_id,
                                                  std::string app_version, std::shared_ptr<lib::Clock> clock) {
  auto state = std::make_shared<LibraryState>();
  state->root = std::move(root);
  state->app_id = std::move(app_id);
  state->app_version = std::move(app_version);
  state->clock = std::move(clock);
  state->access_hook = config.access_hook ? config.access_hook : AccessHook(allow_all_access);
  state->undo = std::make_unique<UndoTokens>(config.undo_window, [] { return std::chrono::steady_clock::now(); });
  if (!config.open_at_setup) return state;
  if (auto* failure = std::get_if<std::string>(&state->root)) {
    state->opened = OpenFailure{*failure, false};
    return state;
  }
  auto opened = lib::open_and_settle_library(std::get<fs::path>(state->root), state->app_id, state->app_version,
                                             state->clock);
  if (opened.ok()) {
    auto shared = std::make_shared<SharedLibrary>();
    shared->library = std::move(opened).value();
    state->opened = std::move(shared);
  } else {
    const LibraryError& e = opened.error();
    state->opened = OpenFailure{e.message(), e.is(lib::ErrorVariant::Locked)};
  }
  return state;
}

Status check_access(const AccessHook& hook, LibraryAccess access) {
  AccessAnswer a;
  try {
    a = hook(access);
  } catch (...) {
    a.kind = AccessAnswer::Kind::Failed;
  }
  switch (a.kind) {
    case AccessAnswer::Kind::Allowed: return {};
    case AccessAnswer::Kind::Refused: return LibraryError::library_locked(a.text);
    case AccessAnswer::Kind::Failed: break;
  }
  return LibraryError::library_locked("the access check failed");
}

LibraryError open_failure_to_error(const OpenFailure& f) {
  if (f.locked) return LibraryError::locked();
  return LibraryError::io_text(f.message);
}

Result<std::shared_ptr<SharedLibrary>> opened_library(const LibraryState& state) {
  if (!state.opened) return LibraryError::invalid("the library isn't open yet");
  if (auto* f = std::get_if<OpenFailure>(&*state.opened)) return open_failure_to_error(*f);
  return std::get<std::shared_ptr<SharedLibrary>>(*state.opened);
}

namespace {

bool valid_utf8(std::string_view s) {
  std::string scratch;
  return lib::append_json_string(scratch, s);
}

// True when `path` starts, component by component, with `folder`.
bool lies_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator in the stored folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> check_allowed_folder(std::string_view path, const std::vector<fs::path>& folders) {
  fs::path p{std::string(path)};
  if (!p.is_absolute()) return LibraryError::invalid_path(std::string(path));
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (ec) return LibraryError::io(ec.value());
  for (const auto& folder : folders) {
    if (lies_under(canonical, folder)) return canonical;
  }
  return LibraryError::out_of_scope(std::string(path));
}

Status resolve_member_sources(const AllowedFolders& allowed, std::vector<lib::MemberInput>& members) {
  for (auto& m : members) {
    using Kind = lib::MemberSource::Kind;
    if (m.source.kind == Kind::Staged) continue;
    const std::string& sent = m.source.value;
    fs::path resolved;
    if (m.source.kind == Kind::File) {
      std::shared_lock lock(allowed.lock);
      auto r = check_allowed_folder(sent, allowed.copy_sources);
      if (!r) return r.take_error();
      resolved = std::move(r).value();
    } else {
      fs::path p{sent};
      if (!p.is_absolute() || !p.has_filename() || p.parent_path() == p || !p.has_parent_path()) {
        return LibraryError::invalid_path(sent);
      }
      fs::path parent;
      {
        std::shared_lock lock(allowed.lock);
        auto r = check_allowed_folder(p.parent_path().string(), allowed.move_sources);
        if (!r) return r.take_error();
        parent = std::move(r).value();
      }
      resolved = parent / p.filename();
      struct stat st {};
      if (::lstat(resolved.c_str(), &st) != 0) {
        if (errno != ENOENT) return LibraryError::io(errno);
      } else if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
        return LibraryError::out_of_scope(sent + " is not a plain file");
      }
    }
    if (!valid_utf8(resolved.string())) return LibraryError::invalid_path(lib::quoted_escaped(sent) + " is not UTF-8");
    m.source.value = resolved.string();
  }
  return {};
}

void write_library_error(common::JsonWriter& w, const LibraryError& e) {
  w.begin_object();
  w.key("code");
  w.string_value(e.code());
  w.key("message");
  w.string_value(e.message());
  w.end_object();
}

std::string serialize_library_error(const LibraryError& e) {
  common::JsonWriter w(common::JsonLayout::Compact);
  write_library_error(w, e);
  return w.take();
}

}  // namespace kestrine::libsvc
