// The hand-over message a later launch sends over the instance socket, over arbitrary
// bytes: read or refused, and what reads writes back to the same hand-over.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/single_instance.h"

using kestrine::desktop::parse_hand_over;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto h = parse_hand_over(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!h) return 0;
  auto again = parse_hand_over(kestrine::desktop::hand_over_message(*h));
  if (!again || again->args != h->args || again->cwd != h->cwd) std::abort();
  return 0;
}
