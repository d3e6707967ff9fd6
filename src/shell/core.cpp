/*
 * Builds replies, hands each one to its sink at most once, keeps shared state by type, and reads
 * typed arguments out of a request. A reader such as arg_u32 asks arg_value for the key, checks
 * type and range, and on failure returns nothing and leaves the whole message in the caller's
 * error string. The JSON helpers bound nesting before parsing and word the type errors the readers
 * use. Resolver and StateRegistry each guard their data with a mutex.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "shell/shell.h"

namespace kestrine::shell {

Reply Reply::json(const Json& value) { return json_raw(value.dump()); }
Reply Reply::json(const OrderedJson& value) { return json_raw(value.dump()); }
// The text goes into the reply unparsed, so the caller must pass finished JSON.
Reply Reply::json_raw(std::string text) {
  Reply r;
  r.kind = Kind::json;
  r.json_text = std::move(text);
  return r;
}
Reply Reply::raw(Bytes bytes) {
  Reply r;
  r.kind = Kind::raw;
  r.bytes = std::move(bytes);
  return r;
}
// Shares its kind with raw(); a set file pointer, with bytes left empty, is what tells the two
// apart.
Reply Reply::raw_file(std::shared_ptr<const FileBody> file) {
  Reply r;
  r.kind = Kind::raw;
  r.file = std::move(file);
  return r;
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// Clips the piece to the end of the file: with size 10, offset 8 and n 5, out gets 2 bytes. An
// offset at or past the end gives an empty piece and true. pread leaves the descriptor's position
// alone, so pieces may be read in any order.
bool FileBody::read_piece(std::uint64_t offset, std::size_t n, Bytes& out) const {
  const std::uint64_t left = offset < size_ ? size_ - offset : 0;
  out.resize(std::size_t(std::min<std::uint64_t>(n, left)));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // End of file before the expected count means the file is now shorter than size_. pread sets
    // no errno for that, so one is supplied.
    if (r == 0) {
      errno = EIO;
      return false;
    }
    got += std::size_t(r);
  }
  return true;
}

Reply Reply::error(const Json& value) { return error_raw(value.dump()); }
// The message becomes a JSON string, quoted and escaped, rather than bare text.
Reply Reply::error_text(std::string_view message) { return error(Json(std::string(message))); }
Reply Reply::error_raw(std::string json_text) {
  Reply r;
  r.kind = Kind::error;
  r.json_text = std::move(json_text);
  return r;
}

// The mutex guards both fields; answered goes from false to true once and never back.
struct Resolver::State {
  std::mutex mutex;
  Sink sink;
  bool answered = false;
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }
// Moving leaves the source with a null state, which its destructor skips, so a move sends no
// reply.
Resolver::Resolver(Resolver&& other) noexcept = default;
Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The request held until now is answered before its state is replaced, or its sink would never
    // be called. The self-assignment test above keeps an object from answering its own pending
    // request.
    if (state_ && !answered()) respond(Reply::error_text(kDroppedResolverText));
    state_ = std::move(other.state_);
  }
  return *this;
}
Resolver::~Resolver() {
  if (state_ && !answered()) respond(Reply::error_text(kDroppedResolverText));
}

void Resolver::respond(Reply reply) {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    // The first caller takes the sink under the lock; later ones see the flag and their replies
    // are dropped. The call comes after the lock is released, because a sink that asked this
    // resolver answered() would otherwise block on the mutex.
    sink = std::move(state_->sink);
  }
  if (sink) sink(std::move(reply));
}

bool Resolver::answered() const {
  // A moved-from resolver counts as answered, as it has nothing left to answer.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// Holds one value per type: a second one throws and leaves the first in place. The name serves
// only the message.
void StateRegistry::manage_erased(std::type_index key, std::string name, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  if (states_.count(key)) {
    throw std::logic_error("state for type '" + name + "' is already being managed");
  }
  states_.emplace(key, std::move(value));
}

// Returns a shared owner, so the value stays alive after the lock is released; null when the type
// has no state.
std::shared_ptr<void> StateRegistry::get_erased(std::type_index key) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(key);
  return it == states_.end() ? nullptr : it->second;
}

// Compares exactly and returns the first match. The pointer leads into the request's headers and
// lasts only while they are unchanged.
const std::string* Request::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // dump() adds the quotes and escapes. Arrays and objects below are named without their
    // content, which keeps messages short.
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Checks one JSON value against an integer type's range; on failure `reason` is the
// JSON reader's message.
template <class T>
std::optional<T> integer_of(const Json& v, std::string_view type_name, long double lo, long double hi,
                            std::string& reason) {
  // Unsigned goes first because is_number_integer() is true for those values too, and the largest
  // do not fit int64. Here only hi is tested, as the callers' lo is zero or negative: 300 for u8
  // exceeds 255 and falls through to the "invalid value" message.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (static_cast<long double>(n) <= hi) return static_cast<T>(n);
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (static_cast<long double>(n) >= lo && static_cast<long double>(n) <= hi) return static_cast<T>(n);
  } else {
    // A float lands here even when it is whole: 5.0 is a type error, not 5.
    reason = json_type_reason(v, type_name);
    return std::nullopt;
  }
  reason = "invalid value: integer `" + v.dump() + "`, expected " + std::string(type_name);
  return std::nullopt;
}

template <class T>
std::optional<T> read_integer(const Request& req, std::string_view key, std::string& error,
                              std::string_view type_name, long double lo, long double hi) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  std::string reason;
  auto n = integer_of<T>(*v, type_name, lo, hi, reason);
  if (!n) error = invalid_args(key, req.command, reason);
  return n;
}

}  // namespace

// Counts brackets outside strings in one loop without recursion, so deep text costs no stack. It
// does not validate: mismatched brackets are left to the parser. Exactly limit levels pass; with
// limit 2, [[1]] is accepted and a third open bracket returns true.
bool json_too_deep(std::string_view text, std::size_t limit) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t depth = 0;
  while (p != end) {
    char c = *p++;
    if (c == '"') {
      // Skip the string: to the next quote that no backslash escapes.
      for (;;) {
        const auto* q = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
        // An unterminated string holds no further brackets, and the depth so far was within the
        // limit.
        if (!q) return false;
        // Steps back over the backslashes before the quote. An even run, such as two, is escaped
        // backslashes and the quote closes the string; an odd run escapes the quote and the search
        // goes on.
        const char* b = q;
        while (b != p && b[-1] == '\\') --b;
        p = q + 1;
        if ((q - b) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string json_too_deep_reason() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// Refused text and bad JSON both come back as a discarded value, never an exception, so callers
// must test is_discarded().
Json parse_json_bounded(std::string_view text) {
  // The reader would stop at a NUL byte and take the text before it.
  if (json_too_deep(text) || text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

std::string json_type_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// All or nothing: the first item that is not a string fails the list. An empty array gives an
// empty list, not nullopt.
std::optional<std::vector<std::string>> json_string_list(const Json& value, std::string& reason) {
  if (!value.is_array()) {
    reason = json_type_reason(value, "a sequence");
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) {
      reason = json_type_reason(item, "a string");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The pointer leads into req.args, so the request must outlive its use. A key present with null
// counts as found, and the typed readers then report the type; arguments that are not an object
// report a missing key.
const Json* arg_value(const Request& req, std::string_view key, std::string& error) {
  if (req.raw_body) {
    error = invalid_args(key, req.command,
                         "command " + req.command + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    return nullptr;
  }
  if (req.args.is_object()) {
    auto it = req.args.find(std::string(key));
    if (it != req.args.end()) return &*it;
  }
  error = invalid_args(key, req.command, "command " + req.command + " missing required key " + std::string(key));
  return nullptr;
}

std::optional<std::string> arg_string(const Request& req, std::string_view key, std::string& error) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  error = invalid_args(key, req.command, json_type_reason(*v, "a string"));
  return std::nullopt;
}

std::optional<bool> arg_bool(const Request& req, std::string_view key, std::string& error) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  error = invalid_args(key, req.command, json_type_reason(*v, "a boolean"));
  return std::nullopt;
}

std::optional<std::uint8_t> arg_u8(const Request& req, std::string_view key, std::string& error) {
  return read_integer<std::uint8_t>(req, key, error, "u8", 0, 255);
}
std::optional<std::uint32_t> arg_u32(const Request& req, std::string_view key, std::string& error) {
  return read_integer<std::uint32_t>(req, key, error, "u32", 0, 4294967295.0L);
}
std::optional<std::uint64_t> arg_u64(const Request& req, std::string_view key, std::string& error) {
  // The upper bound admits every unsigned value; a negative such as -1 fails the lower one.
  return read_integer<std::uint64_t>(req, key, error, "u64", 0, 18446744073709551615.0L);
}
std::optional<std::int32_t> arg_i32(const Request& req, std::string_view key, std::string& error) {
  return read_integer<std::int32_t>(req, key, error, "i32", -2147483648.0L, 2147483647.0L);
}
std::optional<float> arg_f32(const Request& req, std::string_view key, std::string& error) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  // Whole numbers are accepted too. Narrowing rounds: 16777217 becomes 16777216.
  if (v->is_number()) return static_cast<float>(v->get<double>());
  error = invalid_args(key, req.command, json_type_reason(*v, "f32"));
  return std::nullopt;
}

std::optional<std::vector<std::string>> arg_string_list(const Request& req, std::string_view key,
                                                        std::string& error) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  std::string reason;
  auto out = json_string_list(*v, reason);
  if (!out) error = invalid_args(key, req.command, reason);
  return out;
}

std::optional<std::vector<std::uint32_t>> arg_u32_list(const Request& req, std::string_view key,
                                                       std::string& error) {
  const Json* v = arg_value(req, key, error);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    error = invalid_args(key, req.command, json_type_reason(*v, "a sequence"));
    return std::nullopt;
  }
  std::vector<std::uint32_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    std::string reason;
    // Each item passes the same range check as arg_u32, and one bad item fails the whole list. The
    // error names the key, not the position.
    auto n = integer_of<std::uint32_t>(item, "u32", 0, 4294967295.0L, reason);
    if (!n) {
      error = invalid_args(key, req.command, reason);
      return std::nullopt;
    }
    out.push_back(*n);
  }
  return out;
}

}  // namespace kestrine::shell
