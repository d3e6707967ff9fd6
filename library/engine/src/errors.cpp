/*
 * Builds the library's errors and turns them into a short code and a readable message. The factory
 * functions store a variant and just the detail it needs: a text, a pair of states, a refusal
 * reason, a fault point or an errno. message() joins the variant's prefix from one table with that
 * detail, and code() reads the same table.
 */
#include "library/errors.h"

#include <array>
#include <cstring>
#include <string>

namespace kestrine::library {
namespace {

struct VariantInfo {
  std::string_view code;
  std::string_view prefix;  // the template up to "{}"; the whole message when there is no argument
};

// Rows are looked up by the numeric value of ErrorVariant, so their order must follow the enum. A
// row in the wrong place still compiles but gives an error another variant's code and message.
constexpr std::array<VariantInfo, kErrorVariantCount> kVariants = {{
    {"not-found", "not found: "},
    {"unknown-kind", "unknown kind: "},
    {"invalid-name", "invalid name: "},
    {"invalid-path", "invalid path: "},
    {"name-taken", "name taken: "},
    {"slot-occupied", "slot occupied: "},
    {"relocation-refused", "this kind cannot be renamed that way: "},
    {"invalid-transition", "cannot move an operation from "},
    {"recovery-not-verified", "destructive operation has no verified recovery copy"},
    {"recovery-invalid", "recovery copy is not usable: "},
    {"hash-mismatch", "content does not match its hash: "},
    {"corrupt", "record is damaged: "},
    {"locked", "the library is open in another process"},
    {"library-locked", "the library isn't available: "},
    {"dialog-missing", "no folder picker: "},
    {"busy", "a share sheet is already open: "},
    {"share-failed", "the share failed: "},
    {"out-of-scope", "path is outside the allowed folders: "},
    {"restore-refused", "restore refused: "},
    {"held", "entry is held by an unsettled operation: "},
    {"invalid", "invalid request: "},
    {"too-large", "too large: "},
    {"io", "io: "},
    {"json", "json: "},
    {"fault", "injected fault at "},
}};

}  // namespace

LibraryError LibraryError::make(ErrorVariant v, std::string text) {
  LibraryError e(v);
  e.text_ = std::move(text);
  return e;
}

LibraryError LibraryError::invalid_transition(OpState from, OpState to) {
  LibraryError e(ErrorVariant::InvalidTransition);
  e.from_ = from;
  e.to_ = to;
  return e;
}

LibraryError LibraryError::recovery_not_verified() { return LibraryError(ErrorVariant::RecoveryNotVerified); }

LibraryError LibraryError::locked() { return LibraryError(ErrorVariant::Locked); }

LibraryError LibraryError::restore_refused(RestoreRefusal reason) {
  LibraryError e(ErrorVariant::RestoreRefused);
  e.refusal_ = reason;
  return e;
}

LibraryError LibraryError::fault(const char* point) {
  LibraryError e(ErrorVariant::Fault);
  // Building a std::string from a null pointer is undefined, so null becomes an empty name.
  e.point_ = point ? point : "";
  return e;
}

LibraryError LibraryError::io(int errnum) {
  LibraryError e(ErrorVariant::Io);
  e.errnum_ = errnum;
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(errnum, buf, sizeof buf);
  // The number is kept beside the text because the wording depends on the platform: errno 2 reads
  // as No such file or directory (os error 2) on Linux.
  e.text_ = std::string(s) + " (os error " + std::to_string(errnum) + ")";
  return e;
}

LibraryError LibraryError::io_text(std::string description) {
  return make(ErrorVariant::Io, std::move(description));
}

std::string_view LibraryError::code() const { return error_variant_code(variant_); }

std::string LibraryError::message() const {
  const auto& info = kVariants[static_cast<std::size_t>(variant_)];
  std::string out(info.prefix);
  // Picks the detail that the variant's factory stored. A not-found error made with the text
  // "source /a" reads "not found: source /a".
  switch (variant_) {
    case ErrorVariant::InvalidTransition:
      out += display_name(from_);
      out += " to ";
      out += display_name(to_);
      break;
    // These two prefixes are complete messages, so nothing follows.
    case ErrorVariant::RecoveryNotVerified:
    case ErrorVariant::Locked:
      break;
    case ErrorVariant::RestoreRefused:
      out += display_name(refusal_);
      break;
    case ErrorVariant::Fault:
      out += point_;
      break;
    default:
      out += text_;
  }
  return out;
}

std::string_view error_variant_code(ErrorVariant v) {
  // A value beyond the table gives an empty code instead of a read past its end.
  auto i = static_cast<std::size_t>(v);
  return i < kVariants.size() ? kVariants[i].code : std::string_view{};
}

std::string_view library_error_code(const LibraryError& e) { return e.code(); }
std::string library_error_display(const LibraryError& e) { return e.message(); }

}  // namespace kestrine::library
