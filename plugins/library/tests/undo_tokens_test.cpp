#include <gtest/gtest.h>

#include "../service.h"
#include "library/paths_names.h"

namespace kestrine::libsvc {
namespace {

using namespace std::chrono_literals;

struct FakeTime {
  std::chrono::steady_clock::time_point t{};
  MonoClock clock() {
    return [this] { return t; };
  }
};

TEST(UndoTokens, WindowEdgesAndReplacement) {
  FakeTime time;
  UndoTokens tokens(10s, time.clock());
  std::string a = tokens.issue("A");
  EXPECT_TRUE(library::is_canonical_uuid(a));
  EXPECT_EQ(a[14], '4');  // version 4

  // A wrong token leaves the right one usable.
  EXPECT_FALSE(tokens.redeem("A", "00000000-0000-4000-8000-000000000000"));
  time.t += 10s;  // exactly the window: still good
  auto issued = tokens.redeem("A", a);
  ASSERT_TRUE(issued);
  EXPECT_FALSE(tokens.redeem("A", a));  // spent

  // Put back, it keeps its first instant; one millisecond past the window it is refused.
  tokens.put_back("A", a, *issued);
  time.t += 1ms;
  EXPECT_FALSE(tokens.redeem("A", a));

  // A second token for the same entry replaces the first.
  std::string b1 = tokens.issue("B");
  std::string b2 = tokens.issue("B");
  EXPECT_NE(b1, b2);
  EXPECT_FALSE(tokens.redeem("B", b1));
  EXPECT_TRUE(tokens.redeem("B", b2));
}

TEST(UndoTokens, IssuingPrunesOnlyExpiredTokens) {
  FakeTime time;
  UndoTokens tokens(10s, time.clock());
  std::string a = tokens.issue("A");
  std::string c = tokens.issue("C");
  time.t += 5s;
  std::string d = tokens.issue("D");
  time.t += 6s;  // A and C are 11 s old, D 6 s
  tokens.issue("B");
  time.t -= 2s;  // even back inside the window, the pruned tokens are gone
  EXPECT_FALSE(tokens.redeem("A", a));
  EXPECT_FALSE(tokens.redeem("C", c));
  EXPECT_TRUE(tokens.redeem("D", d));
}

TEST(AllowedFolders, PathsAreCheckedAgainstTheLists) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("libsvc-allowed-" + library::new_uuid_v4());
  fs::create_directories(base / "in" / "sub");
  fs::create_directories(base / "out");
  fs::create_symlink(base / "out", base / "in" / "link");
  std::vector<fs::path> folders{base / "in"};

  EXPECT_TRUE(check_allowed_folder((base / "in" / "sub").string(), folders));
  EXPECT_TRUE(check_allowed_folder((base / "in").string(), folders));
  auto rel = check_allowed_folder("in/sub", folders);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().code(), "invalid-path");
  auto missing = check_allowed_folder((base / "in" / "nope").string(), folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "io");
  // A link out of the folder resolves to where it points.
  auto link = check_allowed_folder((base / "in" / "link").string(), folders);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code(), "out-of-scope");
  EXPECT_EQ(link.error().text(), (base / "in" / "link").string());
  // A sibling whose name only starts like the folder is not inside it.
  fs::create_directories(base / "inner");
  EXPECT_FALSE(check_allowed_folder((base / "inner").string(), folders));
  EXPECT_FALSE(check_allowed_folder((base / "in").string(), {}));

  AllowedFolders allowed;
  allowed.move_sources = folders;
  std::vector<library::MemberInput> members{
      {"a", "r", {library::MemberSource::Kind::Move, (base / "in" / "gone.bin").string()}},
      {"b", "r", {library::MemberSource::Kind::Staged, "not-checked"}},
  };
  EXPECT_TRUE(resolve_member_sources(allowed, members));
  std::vector<library::MemberInput> dir{{"a", "r", {library::MemberSource::Kind::Move, (base / "in" / "sub").string()}}};
  auto st = resolve_member_sources(allowed, dir);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "path is outside the allowed folders: " + (base / "in" / "sub").string() +
                                      " is not a plain file");
  std::vector<library::MemberInput> copy{{"a", "r", {library::MemberSource::Kind::File, (base / "in" / "x").string()}}};
  EXPECT_FALSE(resolve_member_sources(allowed, copy));  // the copy list is empty
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrine::libsvc
