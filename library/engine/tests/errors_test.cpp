/*
 * Pins down the codes and messages of LibraryError, one table row per variant in the order of the
 * ErrorVariant values. It also checks the two spellings of a RestoreRefusal, and that an I/O error
 * keeps its system error number. A change to a code, a message or the variant order shows up here
 * as a failure.
 */
#include <gtest/gtest.h>

#include "library/errors.h"

using namespace kestrine::library;

TEST(LibraryErrorTest, EveryVariantHasItsCodeAndMessageInOrder) {
  struct Case {
    LibraryError error;
    const char* code;
    const char* message;
  };
  // A row's position counts, so a new variant needs its row at the matching place. An empty detail
  // still leaves the prefix with its trailing space, and io(2) is expected to add the system's
  // text for error 2 as well as the number.
  const Case cases[] = {
      {LibraryError::not_found("asset x"), "not-found", "not found: asset x"},
      {LibraryError::unknown_kind("po99.kit"), "unknown-kind", "unknown kind: po99.kit"},
      {LibraryError::invalid_name("the name is empty"), "invalid-name", "invalid name: the name is empty"},
      {LibraryError::invalid_path("p"), "invalid-path", "invalid path: p"},
      {LibraryError::name_taken("Kit"), "name-taken", "name taken: Kit"},
      {LibraryError::slot_occupied("A1"), "slot-occupied", "slot occupied: A1"},
      {LibraryError::relocation_refused("Kits names are fixed"), "relocation-refused",
       "this kind cannot be renamed that way: Kits names are fixed"},
      {LibraryError::invalid_transition(OpState::RecoveryRequired, OpState::Committed), "invalid-transition",
       "cannot move an operation from RecoveryRequired to Committed"},
      {LibraryError::recovery_not_verified(), "recovery-not-verified",
       "destructive operation has no verified recovery copy"},
      {LibraryError::recovery_invalid("entry e"), "recovery-invalid", "recovery copy is not usable: entry e"},
      {LibraryError::hash_mismatch("object h"), "hash-mismatch", "content does not match its hash: object h"},
      {LibraryError::corrupt("r"), "corrupt", "record is damaged: r"},
      {LibraryError::locked(), "locked", "the library is open in another process"},
      {LibraryError::library_locked("no"), "library-locked", "the library isn't available: no"},
      {LibraryError::dialog_missing("d"), "dialog-missing", "no folder picker: d"},
      {LibraryError::busy("b"), "busy", "a share sheet is already open: b"},
      {LibraryError::share_failed("s"), "share-failed", "the share failed: s"},
      {LibraryError::out_of_scope("/x"), "out-of-scope", "path is outside the allowed folders: /x"},
      {LibraryError::restore_refused(RestoreRefusal::NoFreeSlot), "restore-refused", "restore refused: NoFreeSlot"},
      {LibraryError::held("e"), "held", "entry is held by an unsettled operation: e"},
      {LibraryError::invalid(""), "invalid", "invalid request: "},
      {LibraryError::too_large("t"), "too-large", "too large: t"},
      {LibraryError::io(2), "io", "io: No such file or directory (os error 2)"},
      {LibraryError::json("expected `:` at line 1 column 5"), "json", "json: expected `:` at line 1 column 5"},
      {LibraryError::fault("commit.after-link"), "fault", "injected fault at commit.after-link"},
  };
  // Stops the test when a variant has no row, before the loop relies on positions matching.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kErrorVariantCount));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.code);
    // The index stands for the enum value: not_found in row 0 must be variant 0.
    EXPECT_EQ(static_cast<std::size_t>(c.error.variant()), i);
    EXPECT_EQ(library_error_code(c.error), c.code);
    // The code must be the same whether it is taken from an error or from the variant alone.
    EXPECT_EQ(error_variant_code(static_cast<ErrorVariant>(i)), c.code);
    EXPECT_EQ(library_error_display(c.error), c.message);
  }
}

TEST(LibraryErrorTest, RefusalsHaveKebabSpellingsAndCamelNames) {
  EXPECT_EQ(spelling(RestoreRefusal::NoFreeSlot), "no-free-slot");
  EXPECT_EQ(spelling(RestoreRefusal::DeviceNotConnected), "device-not-connected");
  EXPECT_EQ(display_name(RestoreRefusal::SlotOccupied), "SlotOccupied");
  EXPECT_EQ(parse_restore_refusal("no-target"), RestoreRefusal::NoTarget);
  // Parsing takes only the kebab spelling; the camel name is for display and must not be read
  // back.
  EXPECT_FALSE(parse_restore_refusal("NoTarget"));
}

TEST(LibraryErrorTest, IoKeepsTheOsErrorNumber) {
  auto e = LibraryError::io(17);
  EXPECT_EQ(e.os_error(), 17);
  // An I/O error made from text alone has no system number and reports 0, and its message has no
  // number added.
  EXPECT_EQ(LibraryError::io_text("x").os_error(), 0);
  EXPECT_EQ(LibraryError::io_text("x").message(), "io: x");
}
