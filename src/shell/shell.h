// The desktop shell's core, as every command family sees it: requests, replies,
// resolvers, argument readers, managed state, the async runtime and events.
// Nothing here knows GTK, WebKit or HTTP; the transports adapt to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_keys.h"

typedef struct _GBytes GBytes;

namespace kestrine::shell {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Room for a body of `n` bytes in `out` (emptied first). Large buffers come from a body
// let go a moment ago (release_body), else from fresh mappings, where faulting pages in
// costs more than the bytes' copy.
void reserve_body(Bytes& out, std::size_t n);
// A body of `n` zero bytes, made as reserve_body makes its room.
Bytes zeroed_body(std::size_t n);
// Lets a body go; a large one is kept a few seconds for the next reserve_body, whose
// buffer is then already faulted in (bounded; given back when idle).
void release_body(Bytes&& body);
// What release_body keeps now, in bytes.
std::size_t kept_body_bytes();
// A reply body handed to GLib without a copy; let go through release_body once sent.
GBytes* body_as_gbytes(Bytes&& body);

// A raw body that stays in an open file until the transport sends it, read piece by
// piece: a large reply then never needs a buffer of its own size. The body is the file's
// first `size` bytes; the descriptor is closed with the last holder.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // The piece of at most `n` bytes at `offset` (never past `size`), read into `out`.
  // False with errno set on a read failure, or with errno EIO when the file ends early.
  bool read_piece(std::uint64_t offset, std::size_t n, Bytes& out) const;

 private:
  int fd_;
  std::uint64_t size_;
};

// One answer to a request. JSON and error answers carry serialised JSON text, so a
// command that fixes its own formatting (key order, float form) keeps it byte for byte.
struct Reply {
  enum class Kind { json, raw, error };
  Kind kind = Kind::json;
  std::string json_text;  // Kind::json and Kind::error
  Bytes bytes;            // Kind::raw
  std::shared_ptr<const FileBody> file;  // Kind::raw: when set, the body (`bytes` is empty)
  // Kind::raw: headers sent with the body, names lower-case (facts about it the client
  // may use before all of it has come).
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply json(const Json& value);             // compact dump
  static Reply json(const OrderedJson& value);      // compact dump, declared key order
  static Reply json_raw(std::string text);          // already serialised JSON
  static Reply raw(Bytes bytes);
  static Reply raw_file(std::shared_ptr<const FileBody> file);
  static Reply error(const Json& value);            // e.g. a JSON string or {code, detail, take}
  static Reply error_text(std::string_view message);  // the JSON string `message`
  static Reply error_raw(std::string json_text);    // already serialised JSON error value
};

// Answers one request exactly once. Movable, not copyable; safe to resolve from any
// thread (the shell hands the reply to the transport on the main context). A resolver
// dropped without an answer answers with an error so no caller waits for ever.
class Resolver {
 public:
  using Sink = std::function<void(Reply)>;
  Resolver() = default;
  explicit Resolver(Sink sink);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void respond(Reply reply);  // a second answer is ignored
  void resolve(const Json& value) { respond(Reply::json(value)); }
  void resolve(const OrderedJson& value) { respond(Reply::json(value)); }
  void resolve_bytes(Bytes bytes) { respond(Reply::raw(std::move(bytes))); }
  void reject(const Json& error) { respond(Reply::error(error)); }
  void reject_text(std::string_view message) { respond(Reply::error_text(message)); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Text of a dropped resolver's answer.
inline constexpr std::string_view kDroppedResolverText = "the command ended without an answer";

// Managed state: one value per type for the whole run, looked up by type.
class StateRegistry {
 public:
  // Registering a type twice is a programming error: throws std::logic_error with
  // "state for type '{}' is already being managed".
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_erased(std::type_index(typeid(T)), type_name<T>(), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T))));
  }

 private:
  template <class T>
  static std::string type_name();
  void manage_erased(std::type_index key, std::string name, std::shared_ptr<void> value);
  std::shared_ptr<void> get_erased(std::type_index key) const;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// A move-only unit of work, so a task can own its Request (and so its Resolver).
class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}  // NOLINT: implicit on purpose
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& fn) : f(std::move(fn)) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

// The async runtime: a worker pool for tasks, a blocking pool for disk and DSP work,
// and the main context (the GLib main loop) for synchronous work and replies.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(Task task) = 0;           // worker pool
  virtual void spawn_blocking(Task work) = 0;  // blocking pool
  // Runs `fn` on the main context: at once when called there, else queued.
  virtual void run_on_main(Task fn) = 0;
};

// Returns what the allocator holds free to the system when that is much: heavy work calls
// it before answering, so a caller that sees the answer sees the process at its settled size.
void give_back_freed_memory();

// Native events to the page ("newInstance", "systemTray", ...).
class Events {
 public:
  virtual ~Events() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

// What a command can reach of the running shell.
struct AppHandle {
  StateRegistry* state = nullptr;
  Runtime* runtime = nullptr;
  Events* events = nullptr;
};

// Who sent a request: the window label and whether its page came from the embedded
// assets. The capability check grants plugin commands by these.
struct Caller {
  std::string window = "main";
  bool local_page = true;
};

// One IPC request as the router hands it to a command.
struct Request {
  std::string command;                              // bare name, or the plugin's own command name
  bool raw_body = false;                            // true: `body` holds bytes, `args` is empty
  Json args = Json::object();                       // the JSON argument object
  std::string json_body;                            // the JSON body as received
  Bytes body;                                       // the raw request body
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  Resolver resolver;
  AppHandle app;
  Caller caller;
  // Set by the transport once the request's client has gone (null where a transport cannot
  // tell): long work checks it between steps and stops, as no one waits for its answer.
  std::shared_ptr<const std::atomic<bool>> client_gone;

  const std::string* header(std::string_view lower_name) const;
  bool cancelled() const { return client_gone && client_gone->load(std::memory_order_relaxed); }
};

// Runs `work(req)` on the blocking pool with the request moved into it, so long renders and
// decodes do not hold up the page's other calls; without a runtime (unit tests call commands
// directly) it runs here. A fault `work` throws is answered by `fault(resolver, text)` with
// "the blocking work failed: <what>"; by default as a text. Work whose client has gone by
// its turn is not started (answered "the client left"): no one waits for its answer.
template <class Work, class Fault>
void run_blocking(Request& req, Work work, Fault fault) {
  auto guarded = [](Request& r, Work& w, Fault& f) {
    if (r.cancelled()) return f(r.resolver, std::string("the client left"));
    try {
      w(r);
    } catch (const std::exception& e) {
      f(r.resolver, std::string("the blocking work failed: ") + e.what());
    } catch (...) {
      f(r.resolver, std::string("the blocking work failed"));
    }
  };
  Runtime* runtime = req.app.runtime;
  if (!runtime) return guarded(req, work, fault);
  runtime->spawn_blocking([req = std::move(req), work = std::move(work), fault = std::move(fault),
                           guarded]() mutable { guarded(req, work, fault); });
}
template <class Work>
void run_blocking(Request& req, Work work) {
  run_blocking(req, std::move(work), [](Resolver& resolver, const std::string& text) { resolver.reject_text(text); });
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Reads one argument by key; on failure returns nullopt and writes the shell's argument
// error text into `error` (missing key, bytes payload, wrong type or out of range).
const Json* arg_value(const Request& req, std::string_view key, std::string& error);
std::optional<std::string> arg_string(const Request& req, std::string_view key, std::string& error);
std::optional<bool> arg_bool(const Request& req, std::string_view key, std::string& error);
std::optional<std::uint8_t> arg_u8(const Request& req, std::string_view key, std::string& error);
std::optional<std::uint32_t> arg_u32(const Request& req, std::string_view key, std::string& error);
std::optional<std::uint64_t> arg_u64(const Request& req, std::string_view key, std::string& error);
std::optional<std::int32_t> arg_i32(const Request& req, std::string_view key, std::string& error);
std::optional<float> arg_f32(const Request& req, std::string_view key, std::string& error);
std::optional<std::vector<std::string>> arg_string_list(const Request& req, std::string_view key,
                                                        std::string& error);
std::optional<std::vector<std::uint32_t>> arg_u32_list(const Request& req, std::string_view key,
                                                       std::string& error);
// Keys given more than once in each object of a JSON text (the one check, shared with
// the record readers); parsed objects keep only the last value of a repeated key.
using common::repeated_json_keys;

// How deep arrays and objects may nest in any JSON that reaches the native side. Deeper
// values are refused before they are parsed: copying, writing and destroying a JSON value
// recurse once per level, so a deep enough value would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;
// True when the text nests arrays or objects more than `limit` deep (brackets inside
// strings do not count). One pass, no allocation; says nothing about whether it parses.
bool json_too_deep(std::string_view text, std::size_t limit = kMaxJsonDepth);
// "nested deeper than 128 levels"
std::string json_too_deep_reason();
// The JSON value of a text, or a discarded value when it does not parse, nests too deep
// or holds a NUL byte.
Json parse_json_bounded(std::string_view text);

// Reason text of a JSON value that is not of the wanted type or range, e.g.
// "invalid type: string \"x\", expected u32" / "invalid value: integer `256`, expected u8".
std::string json_type_reason(const Json& value, std::string_view expected);
// The texts of a JSON array; nullopt with the reason when it is not an array or a member is
// not a text (the first such member is named).
std::optional<std::vector<std::string>> json_string_list(const Json& value, std::string& reason);

// A plugin: a name, a set-up step run in registration order while the shell is built,
// and its commands ("plugin:<name>|<command>").
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual void setup(AppHandle& app) { (void)app; }
  // True when the command exists (the request has been or will be answered); false
  // releases the request unanswered and the router answers "Command {} not found".
  virtual bool invoke(Request& req) = 0;
};

// The handler for bare (non-plugin) commands; same contract as Plugin::invoke.
using CommandHandler = std::function<bool(Request&)>;

}  // namespace kestrine::shell

// Implementation detail of StateRegistry::type_name.
template <class T>
std::string kestrine::shell::StateRegistry::type_name() {
  return typeid(T).name();
}
