/*
 * Plays audio transfers and reports on them. A play request is turned into Pcm from raw floats, a
 * WAV body or the token of a kept rendering, then opened as a Stream through run_blocking; stop
 * and status are answered directly and address the stream by its id. Both paths share one Player,
 * whose mutex covers the stream and its id but is not held while a new stream opens.
 */
#include <atomic>
#include <bit>
#include <cstring>

#include "desktop/session_log.h"
#include "po33/po33.h"
#include "transfer_output/transfer_output.h"

namespace kestrine::transfer_output {

namespace {

static_assert(std::endian::native == std::endian::little, "the body's samples are little-endian floats");
constexpr std::uint32_t kMaxRate = 384000;

shell::Json failure(std::string_view code, std::string_view message) {
  return shell::Json{{"code", code}, {"message", message}};
}

// The one stream of the run; a new transfer ends the one before.
struct Player {
  // Guards stream and id together; told_no_server is atomic because play sets it without this
  // lock.
  std::mutex mutex;
  std::unique_ptr<Stream> stream;
  // The first transfer gets 1. Asking for the status of 0 before that matches the id but finds no
  // stream, so it is still unknown.
  std::uint64_t id = 0;
  std::atomic<bool> told_no_server{false};
};

std::shared_ptr<const Pcm> wav_pcm(const shell::Bytes& body, std::string& error) {
  auto read = po33::read_backup_wav(body.data(), body.size());
  if (!read.ok()) {
    error = read.error().detail;
    return nullptr;
  }
  po33::WavRecording rec = std::move(read).value();
  auto pcm = std::make_shared<Pcm>();
  pcm->samples = std::move(rec.samples);
  pcm->rate = rec.sample_rate;
  pcm->channels = rec.channels;
  return pcm;
}

// Mono little-endian float samples at the header's rate.
std::shared_ptr<const Pcm> float_pcm(const shell::Bytes& body, const std::string& rate_text, std::string& error) {
  std::uint32_t rate = 0;
  for (char ch : rate_text) {
    // Testing the rate before each multiplication keeps it within 32 bits: it is at most 384000
    // here, so the next value is at most 3840009. "3840000" passes the loop and is refused below,
    // while one more digit stops it here. Empty text leaves 0, which is refused too.
    if (ch < '0' || ch > '9' || rate > kMaxRate) {
      rate = 0;
      break;
    }
    rate = rate * 10 + std::uint32_t(ch - '0');
  }
  if (rate == 0 || rate > kMaxRate || body.empty() || body.size() % 4 != 0) {
    error = "the samples need a rate of 1 to 384000 and whole 32-bit floats";
    return nullptr;
  }
  auto pcm = std::make_shared<Pcm>();
  pcm->rate = rate;
  pcm->samples.resize(body.size() / 4);
  std::memcpy(pcm->samples.data(), body.data(), body.size());
  return pcm;
}

// Input is checked before the current stream is touched, so a bad request leaves the running
// transfer playing.
void play(shell::Request& req, Player& player) {
  std::shared_ptr<const Pcm> pcm;
  std::string error;
  // A raw body with the rate header holds bare floats, one without it is a WAV, and a request with
  // no raw body names a token.
  if (const std::string* rate = req.raw_body ? req.header(kRateHeader) : nullptr) {
    pcm = float_pcm(req.body, *rate, error);
    if (!pcm) return req.resolver.reject(failure("bad-samples", error));
  } else if (req.raw_body) {
    pcm = wav_pcm(req.body, error);
    if (!pcm) return req.resolver.reject(failure("bad-wav", error));
  } else {
    const auto token = shell::arg_string(req, "token", error);
    if (!token) return req.resolver.reject(failure("bad-args", error));
    auto kept = req.app.state ? req.app.state->try_get<Rendered>() : nullptr;
    pcm = kept ? kept->find(*token) : nullptr;
    if (!pcm) return req.resolver.reject(failure("unknown-token", "the transfer is no longer kept"));
  }
  {
    // The transfer before ends first; opening waits for the server without holding the others up.
    std::unique_ptr<Stream> before;
    // Declared after before, so it is released first: the old stream's destructor stops it and
    // waits for the server, which must not happen under the mutex.
    std::lock_guard lock(player.mutex);
    before = std::move(player.stream);
  }
  // From here until the new stream is stored the old id has no stream, and it stays that way if
  // opening fails.
  auto stream = Stream::open(pcm, error);
  if (!stream) {
    // exchange returns the previous value, so only the first failure is logged while every one is
    // still rejected.
    if (!player.told_no_server.exchange(true)) {
      desktop::log_warn("app_lib::transfer_output", "no sound server for the transfers' output (" + error + "); a transfer cannot play until one answers");
    }
    return req.resolver.reject(failure("no-sound-server", error));
  }
  std::lock_guard lock(player.mutex);
  player.stream = std::move(stream);
  // Changed under the same lock as the stream, so no caller can pair the new id with the old
  // stream.
  player.id++;
  req.resolver.resolve(shell::Json{{"id", player.id}, {"duration", double(pcm->frames()) / pcm->rate}});
}

class TransferOutputPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "transfer-output"; }
  bool invoke(shell::Request& req) override {
    const std::string& c = req.command;
    // The closure copies the shared_ptr, which keeps the Player alive even if the plugin goes away
    // before the work has run.
    if (c == "play") {
      // Opening waits for the sound server, and a WAV is read first.
      shell::run_blocking(req, [p = player_](shell::Request& r) { play(r, *p); });
      return true;
    }
    if (c != "stop" && c != "status") return false;
    std::string error;
    const auto id = shell::arg_u64(req, "id", error);
    if (!id) {
      req.resolver.reject(failure("bad-args", error));
      return true;
    }
    // Held until the answer is given, since a play on another thread could otherwise destroy the
    // stream behind s.
    std::lock_guard lock(player_->mutex);
    Stream* s = player_->id == *id ? player_->stream.get() : nullptr;
    if (c == "status") {
      if (!s) {
        req.resolver.reject(failure("unknown-id", "no such transfer"));
        return true;
      }
      const Status st = s->status();
      req.resolver.resolve(shell::Json{{"state", state_name(st.state)},
                                       {"position", st.position_s},
                                       {"duration", st.duration_s},
                                       {"underflows", st.underflows}});
      return true;
    }
    // An outdated id is no error for stop: it touches nothing and gets the same null. The stopped
    // stream stays in the Player, so its status can still be asked.
    if (s) s->stop();
    req.resolver.resolve(shell::Json(nullptr));
    return true;
  }

 private:
  std::shared_ptr<Player> player_ = std::make_shared<Player>();
};

}  // namespace

std::unique_ptr<shell::Plugin> make_transfer_output_plugin() { return std::make_unique<TransferOutputPlugin>(); }

}  // namespace kestrine::transfer_output
