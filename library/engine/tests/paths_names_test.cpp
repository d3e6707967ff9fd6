/*
 * Pins down the text rules for member paths, names, record ids and exported file names, mostly
 * with tables of input and expected result. The functions work on strings alone, so no temporary
 * folder is needed. Much of the input is spelled as UTF-8 bytes, because the results depend on the
 * exact encoding and not on how a name looks.
 */
#include <gtest/gtest.h>

#include "library/export.h"
#include "library/paths_names.h"

using namespace kestrine::library;

// Some paths break two rules, which fixes the order: empty, relative form, control characters, bad
// segments, then segment endings. For example, `a\b<tab>c` reports the slash rule, `a//<tab>b` the
// control character, and `..` the segment rule although it also ends with a full stop.
TEST(MemberPathTest, RulesAreCheckedInOrder) {
  struct Case {
    std::string path;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {"a/b.wav", nullptr},
      {".a", nullptr},
      {"a.b/c", nullptr},
      {"é/ü.wav", nullptr},
      {"", "empty"},
      {"/a", "must be relative with forward slashes"},
      {"c:a", "must be relative with forward slashes"},
      {"a\\b", "must be relative with forward slashes"},
      {"a\\b\tc", "must be relative with forward slashes"},
      {"a//b", "empty, `.` or `..` segment"},
      {"a/", "empty, `.` or `..` segment"},
      {"./a", "empty, `.` or `..` segment"},
      {"a/../b", "empty, `.` or `..` segment"},
      {"..", "empty, `.` or `..` segment"},
      {"a /b", "a segment ends with a space or a full stop"},
      {"a./b", "a segment ends with a space or a full stop"},
      {"a.", "a segment ends with a space or a full stop"},
      {"a\tb", "control character"},
      {"a//\tb", "control character"},
      {std::string("a\x7f"), "control character"},
      {"a\xc2\x85" "b", "control character"},
      {std::string("a\0b", 3), "control character"},
  };
  // The table includes U+0085, a control character of two bytes, and a string built with length 3
  // so that its zero byte is really part of the path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = check_member_path(c.path);
    if (!c.reason) {
      EXPECT_TRUE(s.ok()) << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().variant(), ErrorVariant::InvalidPath);
    const std::string msg = s.error().message();
    // The closing quote and colon belong to the comparison, so the reason must be the complete
    // text after the quoted path.
    EXPECT_TRUE(msg.ends_with(std::string("\": ") + c.reason)) << msg;
  }
}

// Backslashes, quotes and tabs in the path are shown escaped, so a path with one backslash appears
// in the message with two.
TEST(MemberPathTest, MessageQuotesThePathWithEscapes) {
  EXPECT_EQ(check_member_path("a\\b").error().message(),
            "invalid path: \"a\\\\b\": must be relative with forward slashes");
  EXPECT_EQ(check_member_path("say \"x\"/").error().message(),
            "invalid path: \"say \\\"x\\\"/\": empty, `.` or `..` segment");
  EXPECT_EQ(check_member_path("a\tb").error().message(), "invalid path: \"a\\tb\": control character");
  EXPECT_EQ(check_member_path("").error().message(), "invalid path: \"\": empty");
}

// Composition is applied whether or not folding is asked for; the second argument adds
// lower-casing. Two spellings that look the same must end up as the same bytes, or name
// comparisons would treat them as different.
TEST(NormalizeNameTest, ComposesAndFolds) {
  const std::string decomposed = "A\xCC\x88rger";  // A + U+0308
  const std::string precomposed = "\xC3\x84rger";  // U+00C4
  const std::string lower = "\xC3\xA4rger";        // U+00E4
  EXPECT_EQ(normalize_name(decomposed, false), precomposed);
  EXPECT_EQ(normalize_name(decomposed, false), normalize_name(precomposed, false));
  EXPECT_EQ(normalize_name(decomposed, true), lower);
  EXPECT_EQ(normalize_name(lower, true), lower);
  // e + U+0301 composes to é.
  EXPECT_EQ(normalize_name("Cafe\xCC\x81", false), "Caf\xC3\xA9");
  // Untrimmed, ASCII folded.
  EXPECT_EQ(normalize_name("  KiCK ", true), "  kick ");
  // Full mapping, as toLowerCase: İ (U+0130) becomes i + U+0307; final sigma in context.
  EXPECT_EQ(normalize_name("\xC4\xB0", true), "i\xCC\x87");
  // The capital sigma ends the word, so it becomes U+03C2 and not the ordinary small sigma U+03C3.
  EXPECT_EQ(normalize_name("\xCE\x9F\xCE\xA3", true), "\xCE\xBF\xCF\x82");
  // Invalid UTF-8 reads as U+FFFD.
  EXPECT_EQ(normalize_name("a\xFF", false), "a\xEF\xBF\xBD");
}

TEST(TrimWhiteSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  Tonic  "), "Tonic");
  EXPECT_EQ(trim_white_space("\t\xE3\x80\x80x y\xE3\x80\x80\n"), "x y");  // U+3000
  // The literals are split before `b` because `b` is a hex digit and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(trim_white_space("a\xC2\xA0" "b\xC2\xA0"), "a\xC2\xA0" "b");   // U+00A0 inside stays
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(RecordIdTest, CanonicalUuidsAndStems) {
  EXPECT_TRUE(is_canonical_uuid("0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11"));
  EXPECT_TRUE(is_canonical_uuid("01234567-89ab-cdef-0123-456789abcdef"));  // any version and variant
  // Only the plain lower-case form with hyphens counts. Capitals, braces, missing hyphens, a URN
  // prefix and a non-hex digit are refused.
  EXPECT_FALSE(is_canonical_uuid("0B7E0A52-3C1D-4F4E-9A6B-2D1F0C9E8A11"));
  EXPECT_FALSE(is_canonical_uuid("{0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11}"));
  EXPECT_FALSE(is_canonical_uuid("0b7e0a523c1d4f4e9a6b2d1f0c9e8a11"));
  EXPECT_FALSE(is_canonical_uuid("urn:uuid:0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11"));
  EXPECT_FALSE(is_canonical_uuid("0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a1g"));
  for (int i = 0; i < 8; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(is_canonical_uuid(id)) << id;
    // Index 14 is the version digit, 4 for random ids, and index 19 is the variant digit, which
    // must be 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
  EXPECT_EQ(record_file_stem("abc.json"), "abc");
  // The `.json` ending is removed repeatedly, so a stem alone does not prove that the file was
  // named `<id>.json`.
  EXPECT_EQ(record_file_stem("abc.json.json"), "abc");
  EXPECT_EQ(record_file_stem("abc.txt"), "abc.txt");
}

TEST(ExportNameTest, SafeNamesAndExtensions) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Unsuitable characters are replaced one by one, while spaces and full stops at the end are
  // dropped. `. . ` has nothing left after that and becomes `_`, and a leading full stop gets `_`
  // in front so that the file is not hidden.
  const Case names[] = {
      {"Kit: 1/2", "Kit_ 1_2"},
      {"a\"*<>?\\|b", "a_______b"},
      {". . ", "_"},
      {"", "_"},
      {".hidden", "_.hidden"},
      {"demo. ", "demo"},
      {"tab\there", "tab_here"},
      {"c1\xC2\x85x", "c1_x"},  // U+0085 is one underscore
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"CON", "CON"},
  };
  for (const auto& c : names) EXPECT_EQ(safe_export_name(c.name), c.expected) << c.name;

  // Only the last path segment counts, and a full stop at its start does not begin an extension.
  // So `a.b/c` and `a/.b` have none, and `x.tar.gz` yields just `.gz`.
  const std::pair<std::string, std::string> exts[] = {
      {"sub/take.wav", ".wav"}, {"readme", ""}, {".profile", ""}, {"a.b/c", ""}, {"x.tar.gz", ".gz"}, {"a/.b", ""},
  };
  for (const auto& [path, ext] : exts) EXPECT_EQ(export_extension(path), ext) << path;
}
