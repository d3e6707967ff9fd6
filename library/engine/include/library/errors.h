// LibraryError: the one error of the content library engine and the library service.
// The variant order and the codes are a wire contract with the user interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/record_enums.h"

namespace kestrine::library {

enum class ErrorVariant : std::uint8_t {
  NotFound,            // "not found: {}"
  UnknownKind,         // "unknown kind: {}"
  InvalidName,         // "invalid name: {}"
  InvalidPath,         // "invalid path: {}"
  NameTaken,           // "name taken: {}"
  SlotOccupied,        // "slot occupied: {}"
  RelocationRefused,   // "this kind cannot be renamed that way: {}"
  InvalidTransition,   // "cannot move an operation from {} to {}"
  RecoveryNotVerified, // no argument
  RecoveryInvalid,     // "recovery copy is not usable: {}"
  HashMismatch,        // "content does not match its hash: {}"
  Corrupt,             // "record is damaged: {}"
  Locked,              // no argument
  LibraryLocked,       // "the library isn't available: {}"
  DialogMissing,       // "no folder picker: {}"
  Busy,                // "a share sheet is already open: {}"
  ShareFailed,         // "the share failed: {}"
  OutOfScope,          // "path is outside the allowed folders: {}"
  RestoreRefused,      // "restore refused: {}"
  Held,                // "entry is held by an unsettled operation: {}"
  Invalid,             // "invalid request: {}"
  TooLarge,            // "too large: {}"
  Io,                  // "io: {}"
  Json,                // "json: {}"
  Fault,               // "injected fault at {}"
};

inline constexpr int kErrorVariantCount = 25;

class LibraryError {
 public:
  // Any variant whose argument is a text (NotFound .. OutOfScope except the
  // argument-less ones, Held, Invalid, TooLarge, Json).
  static LibraryError make(ErrorVariant v, std::string text);

  static LibraryError not_found(std::string t) { return make(ErrorVariant::NotFound, std::move(t)); }
  static LibraryError unknown_kind(std::string t) { return make(ErrorVariant::UnknownKind, std::move(t)); }
  static LibraryError invalid_name(std::string t) { return make(ErrorVariant::InvalidName, std::move(t)); }
  static LibraryError invalid_path(std::string t) { return make(ErrorVariant::InvalidPath, std::move(t)); }
  static LibraryError name_taken(std::string t) { return make(ErrorVariant::NameTaken, std::move(t)); }
  static LibraryError slot_occupied(std::string t) { return make(ErrorVariant::SlotOccupied, std::move(t)); }
  static LibraryError relocation_refused(std::string t) { return make(ErrorVariant::RelocationRefused, std::move(t)); }
  static LibraryError recovery_invalid(std::string t) { return make(ErrorVariant::RecoveryInvalid, std::move(t)); }
  static LibraryError hash_mismatch(std::string t) { return make(ErrorVariant::HashMismatch, std::move(t)); }
  static LibraryError corrupt(std::string t) { return make(ErrorVariant::Corrupt, std::move(t)); }
  static LibraryError library_locked(std::string t) { return make(ErrorVariant::LibraryLocked, std::move(t)); }
  static LibraryError dialog_missing(std::string t) { return make(ErrorVariant::DialogMissing, std::move(t)); }
  static LibraryError busy(std::string t) { return make(ErrorVariant::Busy, std::move(t)); }
  static LibraryError share_failed(std::string t) { return make(ErrorVariant::ShareFailed, std::move(t)); }
  static LibraryError out_of_scope(std::string t) { return make(ErrorVariant::OutOfScope, std::move(t)); }
  static LibraryError held(std::string t) { return make(ErrorVariant::Held, std::move(t)); }
  static LibraryError invalid(std::string t) { return make(ErrorVariant::Invalid, std::move(t)); }
  static LibraryError too_large(std::string t) { return make(ErrorVariant::TooLarge, std::move(t)); }
  static LibraryError json(std::string description) { return make(ErrorVariant::Json, std::move(description)); }

  static LibraryError invalid_transition(OpState from, OpState to);
  static LibraryError recovery_not_verified();
  static LibraryError locked();
  static LibraryError restore_refused(RestoreRefusal reason);
  // `point` must outlive the error (a string literal naming the fault point).
  static LibraryError fault(const char* point);

  // An operating-system failure: the system's text and the error number,
  // "No such file or directory (os error 2)".
  static LibraryError io(int errnum);
  // An I/O failure of the general kind carrying only a description.
  static LibraryError io_text(std::string description);

  ErrorVariant variant() const { return variant_; }
  // The kebab-case code of the variant ("not-found" ... "fault").
  std::string_view code() const;
  // The message: the variant's template with its argument in place.
  std::string message() const;
  // The text argument (empty for the variants without one).
  const std::string& text() const { return text_; }
  // The errno inside an `Io` error made by io(int); 0 otherwise.
  int os_error() const { return errnum_; }
  OpState from_state() const { return from_; }
  OpState to_state() const { return to_; }
  RestoreRefusal refusal() const { return refusal_; }
  const char* fault_point() const { return point_; }

  bool is(ErrorVariant v) const { return variant_ == v; }

 private:
  explicit LibraryError(ErrorVariant v) : variant_(v) {}

  ErrorVariant variant_;
  std::string text_;
  int errnum_ = 0;
  OpState from_ = OpState::Planned;
  OpState to_ = OpState::Planned;
  RestoreRefusal refusal_ = RestoreRefusal::SlotOccupied;
  const char* point_ = "";
};

std::string_view library_error_code(const LibraryError& e);
std::string library_error_display(const LibraryError& e);
// The code of a variant by position.
std::string_view error_variant_code(ErrorVariant v);

}  // namespace kestrine::library
