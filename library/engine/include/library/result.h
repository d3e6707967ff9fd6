// Result<T>: an engine operation's value or the one LibraryError it failed with.
#pragma once

#include "common/result.h"
#include "library/errors.h"

namespace kestrine::library {

template <class T>
using Result = common::Result<T, LibraryError>;

// Success or a LibraryError.
using Status = Result<void>;

}  // namespace kestrine::library
