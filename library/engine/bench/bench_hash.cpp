// Hashing a large file with hash_file, against OpenSSL's own SHA-256 speed on 16 KiB
// blocks measured in the same run (`openssl speed`, or an in-process EVP loop when the
// tool is missing). Target: at least 80% of the reference.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "library/hash.h"

using namespace kestrine::library;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Bytes per second of EVP SHA-256 over 16 KiB blocks, in this process.
double evp_reference() {
  std::vector<unsigned char> block(16384, 0x5a);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::uint64_t bytes = 0;
  auto t = Clock::now();
  while (seconds_since(t) < 2.0) {
    for (int i = 0; i < 256; ++i) EVP_DigestUpdate(ctx, block.data(), block.size());
    bytes += 256 * block.size();
  }
  double s = seconds_since(t);
  unsigned char out[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return static_cast<double>(bytes) / s;
}

// Bytes per second reported by `openssl speed -evp sha256` for 16384-byte blocks, or 0.
double openssl_speed_reference() {
  FILE* p = ::popen("openssl speed -evp sha256 -bytes 16384 -seconds 3 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double result = 0;
  while (std::fgets(line, sizeof line, p)) {
    // The result line: "sha256  <k-bytes-per-second>k" (units of 1000 bytes).
    std::string s(line);
    if (s.rfind("sha256", 0) != 0 && s.rfind("SHA256", 0) != 0) continue;
    auto k = s.rfind('k');
    auto sp = s.rfind(' ', k);
    if (k == std::string::npos || sp == std::string::npos) continue;
    result = std::atof(s.substr(sp + 1, k - sp - 1).c_str()) * 1000.0;
  }
  ::pclose(p);
  return result;
}

}  // namespace

int main() {
  const char* mb_env = std::getenv("KESTRINE_BENCH_HASH_MIB");
  const std::uint64_t mib = mb_env ? std::strtoull(mb_env, nullptr, 10) : 1024;
  auto dir = std::filesystem::temp_directory_path() / ("kestrine-bench-hash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "big.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 13);
    for (std::uint64_t i = 0; i < mib; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  // One pass to warm the page cache, then the measured pass.
  (void)hash_file(file);
  auto t = Clock::now();
  auto h = hash_file(file);
  double s = seconds_since(t);
  std::filesystem::remove_all(dir);
  if (!h.ok()) {
    std::printf("hash_file failed: %s\n", h.error().message().c_str());
    return 1;
  }
  const double ours = static_cast<double>(h->bytes) / s;

  double ref = openssl_speed_reference();
  const char* ref_name = "openssl speed -evp sha256 (16 KiB blocks)";
  if (ref <= 0) {
    ref = evp_reference();
    ref_name = "in-process EVP SHA-256 loop (16 KiB blocks)";
  }
  const double ratio = ours / ref;
  std::printf("hash_file: %llu MiB in %.3f s = %.1f MB/s\n", static_cast<unsigned long long>(mib), s, ours / 1e6);
  std::printf("reference: %s = %.1f MB/s\n", ref_name, ref / 1e6);
  std::printf("ratio: %.2f of reference (target >= 0.80) %s\n", ratio, ratio >= 0.8 ? "OK" : "BELOW TARGET");
  return 0;
}
