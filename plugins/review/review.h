// "fenwright-review": asks the platform's store-review sheet. There is none on this
// desktop, so its one command always answers {"requested":false}.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace kestrine::review {

std::unique_ptr<shell::Plugin> make_review_plugin();

}  // namespace kestrine::review
