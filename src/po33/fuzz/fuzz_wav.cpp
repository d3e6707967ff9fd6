// The PO-33 parsers of outside bytes: the backup WAV reader, strict base64 and the
// decimal header numbers. Checks what a caller relies on when they succeed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "po33/po33.h"

using namespace kestrine::po33;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rec = read_backup_wav(data, size);
  if (rec) {
    if (rec->samples.size() != rec->frames * 2 || rec->channels != 2) std::abort();
    if (rec->sample_rate < 36'001 || rec->sample_rate > 96'000) std::abort();
    if (rec->frames * 4 > size) std::abort();  // at least two bytes per sample were read
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto b = decode_base64_strict(text)) {
    if (b->size() != size / 4 * 3 - (size && text.back() == '=') - (size > 1 && text[size - 2] == '=')) std::abort();
  }
  if (auto v = parse_decimal(text, 255); v && *v > 255) std::abort();
  return 0;
}
