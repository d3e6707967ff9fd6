// Moves a PO-32 command's work off the main context: long renders and decodes must not
// hold up the page's other calls.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "shell/shell.h"

namespace kestrine::po32 {

// Runs `work(req)` on the blocking pool with the request moved into it; without a
// runtime (unit tests call commands directly) it runs here. A fault answers with its text.
template <class Work>
void run_blocking(shell::Request& req, Work work) {
  auto guarded = [](shell::Request& r, Work& w) {
    try {
      w(r);
    } catch (const std::exception& e) {
      r.resolver.reject_text(std::string("the blocking work failed: ") + e.what());
    }
  };
  shell::Runtime* runtime = req.app.runtime;
  if (!runtime) return guarded(req, work);
  runtime->spawn_blocking(
      [req = std::move(req), work = std::move(work), guarded]() mutable { guarded(req, work); });
}

}  // namespace kestrine::po32
