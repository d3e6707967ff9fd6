// The library commands in-process, without the transport: what each costs inside the
// command, against a reference measured in the same run.
//  - stage_bytes of 256 MiB (write, flush, re-read, hash) vs `dd conv=fsync` + 2x `openssl dgst`;
//  - read_object of 256 MiB in MB/s (target >= 600), vs a `dd` read of the object's file and
//    one `openssl dgst -sha256` pass over it (the floor its hash check sets);
//  - list_assets, 200 of 10,000 by name (target < 15 ms), vs `status` on the same library.
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "library/library_plugin.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "shell/runtime.h"

namespace fs = std::filesystem;
using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

// Members are destroyed in reverse order, so the plugin goes before the runtime and the state that
// its setup and requests point to.
struct Host {
  shell::StateRegistry state;
  shell::AsioRuntime runtime;
  std::unique_ptr<shell::Plugin> plugin;

  // Sends one command and blocks until its reply arrives. With `raw` the caller's buffer is moved
  // into the request body and `args` is ignored. An error reply prints its text and ends the
  // process, so callers only ever see successful replies.
  shell::Reply call(const std::string& command, shell::Json args, shell::Bytes* raw = nullptr, double* ms = nullptr) {
    shell::Request req;
    req.command = command;
    if (raw) {
      req.raw_body = true;
      req.body = std::move(*raw);
    } else {
      req.args = std::move(args);
    }
    // The resolver captures this promise by reference, which is why the call has to wait here for
    // the answer instead of returning early.
    std::promise<shell::Reply> done;
    auto fut = done.get_future();
    req.resolver = shell::Resolver([&done](shell::Reply r) { done.set_value(std::move(r)); });
    req.app = shell::AppHandle{&state, &runtime, nullptr};
    // The clock starts once the request is built and stops when the reply is in hand, so it covers
    // any thread hand-offs the command makes before answering, but not the set-up.
    auto t0 = Clock::now();
    plugin->invoke(req);
    shell::Reply r = fut.get();
    if (ms) *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.kind == shell::Reply::Kind::error) {
      std::fprintf(stderr, "%s failed: %s\n", command.c_str(), r.json_text.c_str());
      std::exit(1);
    }
    return r;
  }
};

// Wall time of a shell command, process start included. A non-zero status ends the run, so a
// failed reference never enters a ratio.
double seconds_of(const std::string& cmd) {
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "reference command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts its own copy, leaving the caller's samples in order. `v` must not be empty. Of 3 samples
// it takes the second, of 25 the thirteenth; an even count would give the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kestrine-libsvc-bench-" + library::new_uuid_v4());
  const fs::path root = dir / "library";
  fs::create_directories(root / "assets");
  // 10,000 assets as record files, loaded at open.
  std::mt19937 rng(7);
  // The fixed seed repeats the same names on every run, while the ids are new. Names come from the
  // generator and not from `i`, so name order does not follow creation order.
  for (int i = 0; i < 10000; ++i) {
    std::string id = library::new_uuid_v4();
    // The stream is a temporary, so each record is flushed and closed at the end of this
    // statement, before the plugin opens the library.
    std::ofstream(root / "assets" / (id + ".json"))
        << "{\n  \"schemaVersion\": 1,\n  \"id\": \"" << id << "\",\n  \"kind\": \"bench\",\n  \"name\": \"Sound "
        << rng() << "\",\n  \"members\": [],\n  \"metadata\": null,\n  \"tags\": [\"drums\"],\n"
        << "  \"completeness\": \"complete\",\n  \"provenance\": {\n    \"method\": \"created\",\n    \"at\": 1,\n"
        << "    \"appId\": \"a\",\n    \"appVersion\": \"1\"\n  },\n  \"createdAt\": " << i << ",\n  \"updatedAt\": " << i
        << "\n}";
  }

  Host host;
  libsvc::LibraryPluginConfig config;
  // Must name the directory filled above, and be set before the plugin is made and set up.
  config.root_override = root;
  host.plugin = libsvc::make_library_plugin(config);
  shell::AppHandle app{&host.state, &host.runtime, nullptr};
  host.plugin->setup(app);

  constexpr std::size_t kSize = 256u << 20;
  shell::Bytes body(kSize);
  // `kSize` is a multiple of 8, so the last copy ends exactly at the end of the buffer. The
  // multiplication spreads each 32-bit draw over all eight bytes.
  for (std::size_t i = 0; i < kSize; i += 8) {
    std::uint64_t v = rng() * 0x9E3779B97F4A7C15ull + i;
    std::memcpy(body.data() + i, &v, 8);
  }
  {
    // The enclosing block closes the file, so `dd` finds all of it on disk or in the page cache.
    std::ofstream f(dir / "src.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
  }

  std::vector<double> stage, ref;
  std::string staged_id;
  for (int r = 0; r < 3; ++r) {
    // `call` moves its buffer away, so each round needs a fresh copy; it is made before the clock
    // starts.
    shell::Bytes copy = body;
    double ms = 0;
    shell::Reply reply = host.call("stage_bytes", {}, &copy, &ms);
    stage.push_back(ms / 1000);
    staged_id = shell::Json::parse(reply.json_text)["id"];
    // Makes `dd` create its output anew each round, as overwriting an existing file could cost
    // differently. In the first round there is nothing to remove, which is not an error.
    fs::remove(dir / "dst.bin");
    ref.push_back(seconds_of("dd if=" + (dir / "src.bin").string() + " of=" + (dir / "dst.bin").string() +
                             " bs=1M conv=fsync status=none && openssl dgst -sha256 " + (dir / "dst.bin").string() +
                             " >/dev/null && openssl dgst -sha256 " + (dir / "dst.bin").string() + " >/dev/null"));
  }
  std::printf("stage_bytes 256 MiB in the command: %.3f s; dd conv=fsync + 2x openssl: %.3f s; ratio %.2f (target >= 0.8)\n",
              median(stage), median(ref), median(ref) / median(stage));

  // The import below names the kind "blob", so it is registered first.
  host.call("register_kinds", shell::Json::parse(R"({"kinds":[{"id":"blob","label":"Blob"}]})"));
  shell::Json req = shell::Json::parse(
      R"({"request":{"kind":"blob","name":"big","members":[{"source":{"staged":""},"path":"big.bin","role":"data"}],
          "provenance":{"method":"created","appId":"bench","appVersion":"1"}}})");
  // Fills the empty placeholder with the id from the last staging round.
  req["request"]["members"][0]["source"]["staged"] = staged_id;
  // Kept whole for read_object, while object_path is given it without its first seven characters.
  std::string hash = shell::Json::parse(host.call("import", req).json_text)["asset"]["members"][0]["hash"];
  // read_object verifies the object and answers with it still in its file; the reference
  // is a plain read of the same file, and a hash pass is the floor the check sets.
  const std::string object = library::object_path(root, hash.substr(7)).string();
  std::vector<double> reads, dd_reads;
  for (int r = 0; r < 3; ++r) {
    double ms = 0;
    shell::Reply reply = host.call("read_object", shell::Json{{"hash", hash}}, nullptr, &ms);
    if (!reply.file || reply.file->size() != kSize) return 1;
    reads.push_back(ms / 1000);
    // The contents are compared once, after `call` has stopped the clock, so the check adds
    // nothing to the measured time. The offset advances by the size actually returned, so a short
    // piece is followed by the next unread byte.
    if (r == 0) {
      shell::Bytes piece;
      for (std::uint64_t at = 0; at < kSize; at += piece.size()) {
        if (!reply.file->read_piece(at, 1u << 20, piece) || std::memcmp(piece.data(), body.data() + at, piece.size()))
          return 1;
      }
    }
    dd_reads.push_back(seconds_of("dd if=" + object + " of=/dev/null bs=1M status=none"));
  }
  const double hash_ref = seconds_of("openssl dgst -sha256 " + object + " >/dev/null");
  // Megabytes here are 10^6 bytes, so the 256 MiB object counts as about 268.4 MB, and a median of
  // 0.4 s gives about 671 MB/s.
  const double mbs = kSize / 1e6 / median(reads);
  std::printf("read_object 256 MiB in the command: %.0f MB/s (target >= 600); dd read of the object %.0f MB/s, "
              "ratio %.2f; openssl sha256 pass %.0f MB/s, ratio %.2f\n",
              mbs, kSize / 1e6 / median(dd_reads), median(dd_reads) / median(reads), kSize / 1e6 / hash_ref,
              hash_ref / median(reads));

  std::vector<double> list, status;
  // The two commands alternate so that both medians are taken under the same conditions. `ms` is
  // overwritten by each call and must be stored before the next.
  for (int r = 0; r < 25; ++r) {
    double ms = 0;
    shell::Reply page = host.call("list_assets", shell::Json::parse(R"({"query":{"limit":200}})"), nullptr, &ms);
    list.push_back(ms);
    host.call("status", shell::Json::object(), nullptr, &ms);
    status.push_back(ms);
  }
  std::printf("list_assets 200 of 10,000 by name in the command: %.2f ms (target < 15); status %.2f ms; ratio %.1fx\n",
              median(list), median(status), median(list) / median(status));
  fs::remove_all(dir);
  return 0;
}
