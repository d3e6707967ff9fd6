#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

Po33Error not_built(std::string_view command) {
  return {"internal", std::string(command) + " is not available in this build yet", std::nullopt};
}

// Answers the argument error (a plain text, as for every command) and says whether
// the argument could be read.
template <class T>
bool read(shell::Request& req, std::optional<T> (*reader)(const shell::Request&, std::string_view, std::string&),
          std::string_view key) {
  std::string error;
  if (reader(req, key, error)) return true;
  req.resolver.reject_text(error);
  return false;
}

void spawn_not_built(shell::Request req, std::string_view command) {
  shell::Runtime* runtime = req.app.runtime;
  runtime->spawn([req = std::move(req), command = std::string(command)]() mutable {
    req.resolver.reject(not_built(command).to_json());
  });
}

}  // namespace

shell::OrderedJson Po33Error::to_json() const {
  shell::OrderedJson j;
  j["code"] = code;
  j["detail"] = detail;
  if (take) j["take"] = *take;
  return j;
}

std::shared_ptr<Take> take_store_remove(std::map<std::uint32_t, std::shared_ptr<Take>>& takes, std::uint32_t id) {
  auto it = takes.find(id);
  if (it == takes.end()) return nullptr;
  auto take = std::move(it->second);
  takes.erase(it);
  return take;
}

void po33_upload_begin(shell::Request& req, Uploads&) {
  if (!read(req, shell::arg_u64, "total")) return;
  req.resolver.reject(not_built("po33_upload_begin").to_json());
}

void po33_upload_chunk(shell::Request& req, Uploads&) {
  if (!read(req, shell::arg_u32, "id") || !read(req, shell::arg_u64, "offset") || !read(req, shell::arg_string, "data")) {
    return;
  }
  req.resolver.reject(not_built("po33_upload_chunk").to_json());
}

void po33_upload_discard(shell::Request& req, Uploads&) {
  if (!read(req, shell::arg_u32, "id")) return;
  req.resolver.reject(not_built("po33_upload_discard").to_json());
}

void po33_discard_takes(shell::Request& req, Store<Take>& store) {
  std::string error;
  auto ids = shell::arg_u32_list(req, "ids", error);
  if (!ids) {
    req.resolver.reject_text(error);
    return;
  }
  std::vector<std::shared_ptr<Take>> released;
  {
    std::lock_guard lock(store.mutex);
    for (auto id : *ids) {
      if (auto t = take_store_remove(store.items, id)) released.push_back(std::move(t));
    }
  }
  // The last references go here, outside the lock.
  released.clear();
  req.resolver.resolve(shell::Json(nullptr));
}

void spawn_po33_decode_wav(shell::Request req) { spawn_not_built(std::move(req), "po33_decode_wav"); }
void spawn_po33_decode_take(shell::Request req) { spawn_not_built(std::move(req), "po33_decode_take"); }
void spawn_po33_inspect(shell::Request req) { spawn_not_built(std::move(req), "po33_inspect"); }
void spawn_po33_export_sound(shell::Request req) { spawn_not_built(std::move(req), "po33_export_sound"); }
void spawn_po33_object_bytes(shell::Request req) { spawn_not_built(std::move(req), "po33_object_bytes"); }

}  // namespace kestrine::po33
