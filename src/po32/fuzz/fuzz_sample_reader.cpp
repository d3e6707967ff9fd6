// The decode commands' streaming argument reader on arbitrary body text: it must answer
// every body with either arguments or an argument error, and agree with a JSON parser on
// which bodies are well formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "po32/sample_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrine::shell::Request req;
  req.command = "po32_decode_takes";
  req.json_body.assign(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto takes = kestrine::po32::read_takes_arg(req, error);
  if (!takes && error.empty()) std::abort();
  if (takes && !nlohmann::json::accept(req.json_body)) std::abort();
  req.command = "po32_decode_transfer";
  error.clear();
  auto take = kestrine::po32::read_take_args(req, error);
  if (!take && error.empty()) std::abort();
  if (take && !nlohmann::json::accept(req.json_body)) std::abort();
  return 0;
}
