/*
 * Follows a name on its way into the library. validate_name cleans the text or refuses it,
 * normalize_name gives the form in which names are compared, and choose_free_name takes the set of
 * such forms and returns the wanted name, a numbered one or a refusal. The kind's registration
 * steers this through its relocation, byte limit and case rule, and fit_name_with_suffix shows how
 * a numbered name is cut to that limit. The last tests cover the reduction of a source path to its
 * file name and the trimming of optional text.
 */
#include "library/kinds_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib2_fixture.h"

namespace lib2test {
namespace {

// The loop chooses its branch by error, so a row fills exactly one of stored and error.
struct NameCase {
  const char* label;
  std::string input;
  std::optional<std::uint32_t> max;
  std::string stored;  // empty: an error is expected
  std::string error;
};

TEST(ValidateName, CleansOrRefusesWithTheFirstBrokenRule) {
  // Literals such as "a\x01" "b" are split because a hex escape swallows every hex digit after it,
  // and b is one.
  const NameCase cases[] = {
      {"plain", "Kick", std::nullopt, "Kick", ""},
      {"trimmed both ends", "  Kick\t", std::nullopt, "Kick", ""},
      {"byte-order mark removed", "\xEF\xBB\xBFKick", std::nullopt, "Kick", ""},
      {"combining accent composed", "Cafe\xCC\x81", std::nullopt, "Caf\xC3\xA9", ""},
      {"only spaces", "   ", std::nullopt, "", "invalid name: the name is empty"},
      {"only tabs", "\t\t", std::nullopt, "", "invalid name: the name is empty"},
      {"ideographic space", "\xE3\x80\x80", std::nullopt, "", "invalid name: the name is empty"},
      {"slash", "a/b", std::nullopt, "", "invalid name: a/b has a slash or a control character"},
      {"backslash", "a\\b", std::nullopt, "", "invalid name: a\\b has a slash or a control character"},
      {"control", "a\x01" "b", std::nullopt, "", "invalid name: a\x01" "b has a slash or a control character"},
      {"C1 control", "a\xC2\x85" "b", std::nullopt, "", "invalid name: a\xC2\x85" "b has a slash or a control character"},
      {"at the limit", "Snares", 6, "Snares", ""},
      {"over the limit", "Snares!", 6, "", "invalid name: Snares! is longer than 6 bytes"},
      {"limit counts bytes", "Caf\xC3\xA9", 4, "", "invalid name: Caf\xC3\xA9 is longer than 4 bytes"},
  };
  // The limit applies to UTF-8 bytes, not characters: Café has four characters but five bytes, so
  // a limit of 4 refuses it. Messages quote the offending name in full.
  for (const auto& c : cases) {
    auto r = validate_name(c.input, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().message();
      EXPECT_EQ(*r, c.stored) << c.label;
    } else {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error().variant(), ErrorVariant::InvalidName) << c.label;
      EXPECT_EQ(r.error().message(), c.error) << c.label;
    }
  }
}

// The number and the tail are kept whole and the base alone gives way. For Snares with a limit of
// 6, " 2" takes two bytes and leaves four, giving "Snar 2". When they leave no room the base
// vanishes and the result can still be too long: " 12.wav" is 7 bytes against a limit of 6, so a
// caller has to check what it gets.
TEST(FitNameWithSuffix, CutsTheBaseOnACharacterBoundary) {
  struct Case {
    std::string base, tail;
    std::uint32_t n;
    std::optional<std::uint32_t> max;
    std::string want;
  } cases[] = {
      {"Kick", "", 2, std::nullopt, "Kick 2"},
      {"Snares", "", 2, 6, "Snar 2"},
      {"Caf\xC3\xA9", "", 2, 5, "Caf 2"},        // never splits the two-byte character
      {"Caf\xC3\xA9", "", 2, 7, "Caf\xC3\xA9 2"},
      {"Kick", "", 2, 2, " 2"},                    // no room for any base
      {"Big Kick", "", 2, 6, "Big 2"},             // the cut base loses its trailing space
      {"kick", ".wav", 2, std::nullopt, "kick 2.wav"},
      {"kick", ".wav", 12, 6, " 12.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_name_with_suffix(c.base, c.tail, c.n, c.max), c.want) << c.base << " " << c.n;
  }
}

TEST(ChooseFreeName, SettlesOrRefusesAClash) {
  KindRegistration keep{"k", "Kit", Relocation::KeepBoth, std::nullopt, true, false};
  // Each variant copies keep and changes one field, so a different outcome in the table comes from
  // that field.
  KindRegistration fixed = keep;
  fixed.relocation = Relocation::None;
  KindRegistration shorter = keep;
  shorter.relocation = Relocation::InPlaceShorter;
  KindRegistration sensitive = keep;
  sensitive.caseInsensitiveNames = false;
  KindRegistration six = keep;
  six.maxNameBytes = 6;
  KindRegistration five = keep;
  five.maxNameBytes = 5;
  KindRegistration two = keep;
  // The suffix " 2" uses up both bytes, and a name made of a number alone is refused instead of
  // stored.
  two.maxNameBytes = 2;

  struct Case {
    const char* label;
    KindRegistration reg;
    std::vector<std::string> used;
    std::string wanted;
    NameClash choice;
    std::string want;  // empty: NameTaken
    bool renamed;
  } cases[] = {
      {"free", keep, {"Snare"}, "Kick", NameClash::KindRule, "Kick", false},
      {"third kick", keep, {"Kick", "Kick 2"}, "Kick", NameClash::KindRule, "Kick 3", true},
      {"refuse", keep, {"Kick"}, "Kick", NameClash::Refuse, "", false},
      {"relocation none", fixed, {"Kick"}, "Kick", NameClash::KindRule, "", false},
      {"relocation in-place-shorter", shorter, {"Kick"}, "Kick", NameClash::KindRule, "", false},
      {"case-insensitive clash", keep, {"Kick"}, "kick", NameClash::KindRule, "kick 2", true},
      {"case-sensitive kind", sensitive, {"Kick"}, "kick", NameClash::KindRule, "kick", false},
      {"composed clashes with decomposed", keep, {"Cafe\xCC\x81"}, "Caf\xC3\xA9", NameClash::KindRule,
       "Caf\xC3\xA9 2", true},
      {"cut to fit", six, {"Snares"}, "Snares", NameClash::KindRule, "Snar 2", true},
      {"cut on a character boundary", five, {"Caf\xC3\xA9"}, "Caf\xC3\xA9", NameClash::KindRule, "Caf 2", true},
      {"no room for a base", two, {"Ki"}, "Ki", NameClash::KindRule, "", false},
  };
  for (const auto& c : cases) {
    std::unordered_set<std::string> in_use;
    // The set has to hold normalized names, made with the same case rule as the kind. Both
    // spellings of Café give one key, and so do Kick and kick when case is ignored; raw names
    // would miss those clashes.
    for (const auto& u : c.used) in_use.insert(normalize_name(u, c.reg.caseInsensitiveNames));
    auto r = choose_free_name(in_use, c.reg, c.wanted, c.choice);
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok()) << c.label;
      // The error names what was asked for, not the last numbered name tried.
      EXPECT_EQ(r.error().message(), "name taken: " + c.wanted) << c.label;
    } else {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error().message();
      // Numbering starts at 2 and skips names in use, so Kick with Kick and Kick 2 taken becomes
      // Kick 3. The new name keeps the wanted spelling: kick against Kick gives "kick 2".
      EXPECT_EQ(r->name, c.want) << c.label;
      EXPECT_EQ(r->renamed, c.renamed) << c.label;
    }
  }
}

TEST(ChooseFreeName, RunsOutOfNumbers) {
  // This kind is case-sensitive, so the plain strings put in the set below are already in the form
  // that is compared.
  KindRegistration keep{"k", "Kit", Relocation::KeepBoth, std::nullopt, false, false};
  std::unordered_set<std::string> in_use{"A"};
  // Takes every number from 2 to 99999, after which the search gives up instead of going on to
  // 100000.
  for (int n = 2; n <= 99999; ++n) in_use.insert("A " + std::to_string(n));
  auto r = choose_free_name(in_use, keep, "A", NameClash::KindRule);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "name taken: A");
}

class NamesInUseTest : public LibFixture {};

TEST_F(NamesInUseTest, OnlyTheKindAndNotTheRenamedAsset) {
  register_kind(kit_kind());
  auto a = stored_asset("Kick", {});
  auto b = stored_asset("SNARE", {});
  auto other = asset("Hat", {});
  // Same library, different kind: Hat must not turn up among the names of po32.kit.
  other.kind = "po32.sound";
  ASSERT_TRUE(write_asset(*lib, other).ok());
  auto reg = kind_policy(*lib, "po32.kit");
  ASSERT_TRUE(reg.ok());
  // Names come back in their compared form, so SNARE is listed as snare.
  EXPECT_EQ(names_in_use(*lib, *reg), (std::unordered_set<std::string>{"kick", "snare"}));
  // Keeping one's own name on a rename is no clash.
  EXPECT_EQ(names_in_use(*lib, *reg, a.id), (std::unordered_set<std::string>{"snare"}));
  (void)b;
}

TEST_F(NamesInUseTest, UnknownKindIsRefused) {
  auto r = kind_policy(*lib, "po33.backup");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unknown kind: po33.backup");
}

TEST_F(NamesInUseTest, SourceLocatorIsReducedToItsFileName) {
  const std::string home = (base / "home" / "someone").string();
  const char* old = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  std::string saved = old ? old : "";
  ::setenv("HOME", home.c_str(), 1);
  // Lies in the fixture's user folder, which is not below the HOME set above, so its existence is
  // what gets it shortened.
  fs::path existing = user_file("snare.wav", "x");
  // An absolute path is cut to its last component if it lies under home or exists; other text is
  // kept as it is. The root folder exists but has no last component, so it gives an empty string,
  // not nullopt.
  struct Case {
    std::optional<std::string> in, want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {home + "/Music/kick.wav", "kick.wav"},          // under home, even though it does not exist
      {existing.string(), "snare.wav"},                // outside home but exists
      {"/nowhere/else/hat.wav", "/nowhere/else/hat.wav"},  // neither: kept
      {"slot A3", "slot A3"},                          // a device slot, not a path
      {"Music/kick.wav", "Music/kick.wav"},            // relative text
      {"/", ""},                                       // no last component
  };
  // EXPECT lets the loop run on after a mismatch, so HOME is still put back below.
  for (const auto& c : cases) EXPECT_EQ(redact_source_path(c.in), c.want) << c.in.value_or("(none)");
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST(TrimmedOrNone, OnlyWhenFlagged) {
  EXPECT_EQ(trimmed_or_none(false, " Kick "), std::nullopt);
  EXPECT_EQ(trimmed_or_none(true, " Kick "), "Kick");
  // Unlike validate_name, this trims white space alone and leaves a byte-order mark in place.
  EXPECT_EQ(trimmed_or_none(true, "\xEF\xBB\xBFKick"), "\xEF\xBB\xBFKick");  // U+FEFF stays
}

}  // namespace
}  // namespace lib2test
