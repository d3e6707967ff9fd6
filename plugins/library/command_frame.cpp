/*
 * Answers a call that cannot go on and tells the caller so through an empty result. The guards
 * test access and then the opened library, and the readers take arguments out of the request.
 * Whichever of them fails has already responded through the call's resolver, so the caller must
 * simply return.
 */
#include "command_frame.h"

namespace kestrine::libsvc::frame {

using shell::Reply;

namespace {
// Atomic because bodies on different pool threads may take a number at the same time; the first
// one is 1.
std::atomic<std::uint64_t> g_task_ids{1};
}  // namespace

std::uint64_t next_task_id() { return g_task_ids.fetch_add(1); }

void reply_error(Call& c, const LibraryError& e) { c.req.resolver.respond(Reply::error_raw(serialize_library_error(e))); }
void reply_arg_error(Call& c, const std::string& text) { c.req.resolver.respond(Reply::error_text(text)); }

bool pass_hook(Call& c, LibraryAccess access) {
  if (auto st = check_access(c.state->access_hook, access); !st) {
    reply_error(c, st.error());
    return false;
  }
  return true;
}

std::shared_ptr<SharedLibrary> pass_open_guard(Call& c) {
  auto opened = opened_library(*c.state);
  if (!opened) {
    reply_error(c, opened.error());
    return nullptr;
  }
  return std::move(opened).value();
}

std::optional<std::string> arg_text(Call& c, std::string_view key) {
  std::string error;
  auto v = shell::arg_string(c.req, key, error);
  if (!v) reply_arg_error(c, error);
  return v;
}

// The test below is for presence, not value: a flag read as false is a success, so callers must
// check the optional before the bool.
std::optional<bool> arg_flag(Call& c, std::string_view key) {
  std::string error;
  auto v = shell::arg_bool(c.req, key, error);
  if (!v) reply_arg_error(c, error);
  return v;
}

std::optional<std::uint64_t> arg_count(Call& c, std::string_view key) {
  std::string error;
  auto v = shell::arg_u64(c.req, key, error);
  if (!v) reply_arg_error(c, error);
  return v;
}

std::optional<std::vector<std::string>> arg_texts(Call& c, std::string_view key) {
  std::string error;
  auto v = shell::arg_string_list(c.req, key, error);
  if (!v) reply_arg_error(c, error);
  return v;
}

const Json* arg_json(Call& c, std::string_view key) {
  std::string error;
  const Json* v = shell::arg_value(c.req, key, error);
  if (!v) reply_arg_error(c, error);
  return v;
}

// The result points into the request's own arguments, so it must not be used after the call is
// destroyed. A raw body or non-object arguments count as absent.
const Json* arg_optional(const Call& c, std::string_view key) {
  if (c.req.raw_body || !c.req.args.is_object()) return nullptr;
  auto it = c.req.args.find(std::string(key));
  if (it == c.req.args.end() || it->is_null()) return nullptr;
  return &*it;
}

// The outer optional tells success, the inner one presence: null gives a set outer and an empty
// inner, "x" sets both, and 5 is answered as an error with the outer empty.
std::optional<std::optional<std::string>> arg_optional_text(Call& c, std::string_view key) {
  const Json* v = arg_optional(c, key);
  // Returning std::nullopt here would instead signal a call already answered, and the caller would
  // stop without replying.
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) {
    reply_arg_error(c, shell::invalid_args(key, c.req.command, type_error(*v, "a string")));
    return std::nullopt;
  }
  return std::optional<std::string>(v->get<std::string>());
}

std::optional<std::optional<library::NameClash>> arg_name_clash(Call& c) {
  const Json* v = arg_optional(c, "onNameClash");
  if (!v) {
    // Read, with no choice given. Built in place: the converting constructor trips a false
    // -Wmaybe-uninitialized in GCC 12.
    std::optional<std::optional<library::NameClash>> absent;
    absent.emplace();
    return absent;
  }
  auto r = read_name_clash(*v);
  // Index 1 is the reader's error, index 0 the value.
  if (r.index() == 1) {
    reply_arg_error(c, shell::invalid_args("onNameClash", c.req.command, std::get<1>(r).text));
    return std::nullopt;
  }
  return std::optional<library::NameClash>(std::get<0>(r));
}

}  // namespace kestrine::libsvc::frame
