// The strict base64 reader over arbitrary bytes: what it accepts is canonical, so the
// bytes read write back to exactly the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = kestrine::libsvc::base64_decode_strict(text);
  if (bytes && kestrine::libsvc::base64_encode(bytes->data(), bytes->size()) != text) std::abort();
  auto again = kestrine::libsvc::base64_decode_strict(kestrine::libsvc::base64_encode(data, size));
  if (!again || *again != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
