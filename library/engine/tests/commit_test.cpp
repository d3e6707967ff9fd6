/*
 * Checks how a list of member inputs becomes stored objects. plan_asset_members vets the list,
 * record_moves notes the hash and size of each file to be moved, commit_members takes every member
 * through a staging folder into the object store, and clean_staging clears up afterwards. A move
 * must be recorded before the commit, which refuses it otherwise. The tests work on real files
 * under the fixture's library root and user folder, and compare exact error texts, surviving files
 * and hard link counts. Those that need an injected fault are built only with KESTRINE_TEST_HOOKS.
 */
#include "library/commit.h"

#include <gtest/gtest.h>

#include "fault_points.h"
#include "lib2_fixture.h"

namespace lib2test {
namespace {

namespace faults = kestrine::library::faults;

class CommitTest : public LibFixture {
 protected:
  void TearDown() override {
#ifdef KESTRINE_TEST_HOOKS
    // Faults are armed through free functions rather than through the fixture, so a point left
    // armed here could otherwise fire in a later test.
    faults::reset();
#endif
    LibFixture::TearDown();
  }
  MemberInput file(std::string path, const fs::path& src) {
    return {std::move(path), "sample", {MemberSource::Kind::File, src.string()}};
  }
  // Takes the id of an upload that is already staged, where file and move take a path in the
  // user's folder.
  MemberInput staged(std::string path, std::string id) {
    return {std::move(path), "sample", {MemberSource::Kind::Staged, std::move(id)}};
  }
  MemberInput move(std::string path, const fs::path& src) {
    return {std::move(path), "sample", {MemberSource::Kind::Move, src.string()}};
  }
  std::string error_of(const Status& st) { return st.ok() ? "" : st.error().message(); }
  // Gives 0 when stat fails, so a missing file can't pass for one with a single link. The count
  // tells a hard link from a copy: 2 when upload and object are one file under two names, 1 when
  // they are separate.
  nlink_t links(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
  }
  // Finds where the store keeps these bytes. The path depends on the content alone, so a test can
  // look for an object without asking the commit for it.
  fs::path object_file(std::string_view content) { return object_path(root, sha256_hex(content)); }
};

TEST_F(CommitTest, PlanRefusesBadMemberLists) {
  auto kick = user_file("kick.wav", "kick");
  fs::create_directories(user / "folder");
  fs::create_symlink(kick, user / "link.wav");
  auto up = stage("up");
  std::string upper = up;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  fs::path inside = root / "staging" / "x.wav";
  write_text(inside, "x");

  // Comparing whole messages shows which rule refused the list and which path it blames. Kick.wav
  // and kick.wav clash although their case differs, and nesting is found in either order, always
  // naming the deeper path: a/b is blamed whether a comes before or after it.
  struct Case {
    const char* label;
    std::vector<MemberInput> members;
    bool moves;
    std::string error;
  } cases[] = {
      {"empty", {}, true, "invalid request: an asset needs at least one member"},
      {"bad path", {file("a/../b", kick)}, true, "invalid path: \"a/../b\": empty, `.` or `..` segment"},
      {"case twice", {file("Kick.wav", kick), file("kick.wav", kick)}, true, "invalid path: kick.wav appears twice"},
      {"nested after", {file("a", kick), file("a/b", kick)}, true, "invalid path: a/b is inside another member's path"},
      {"nested before", {file("a/b", kick), file("a", kick)}, true, "invalid path: a/b is inside another member's path"},
      {"file not absolute", {{"a", "r", {MemberSource::Kind::File, "rel/kick.wav"}}}, true,
       "invalid path: source rel/kick.wav is not absolute"},
      {"staged missing", {staged("a", "00000000-0000-4000-8000-000000000000")}, true,
       "not found: staged upload 00000000-0000-4000-8000-000000000000"},
      {"staged upper case", {staged("a", upper)}, true, "invalid request: staged upload id " + upper},
      {"staged braces", {staged("a", "{" + up + "}")}, true, "invalid request: staged upload id {" + up + "}"},
      {"move not allowed", {move("a", kick)}, false,
       "invalid request: " + kick.string() + ": only a binned app item or a legacy entry can move a file"},
      {"move not absolute", {{"a", "r", {MemberSource::Kind::Move, "kick.wav"}}}, true,
       "invalid path: source kick.wav is not absolute"},
      {"move inside library", {move("a", inside)}, true, "invalid path: " + inside.string() + " is inside the library"},
      {"move missing", {move("a", user / "gone.wav")}, true, "not found: source " + (user / "gone.wav").string()},
      {"move folder", {move("a", user / "folder")}, true,
       "invalid path: source " + (user / "folder").string() + " is not a plain file"},
      {"move link", {move("a", user / "link.wav")}, true,
       "invalid path: source " + (user / "link.wav").string() + " is not a plain file"},
      {"moves twice", {move("a", kick), move("b", kick)}, true, "invalid path: " + kick.string() + " moves twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(plan_asset_members(root, c.members, c.moves)), c.error) << c.label;
  // A plain file and a staged upload pass even with moves disallowed, so that flag restricts only
  // Move sources.
  EXPECT_EQ(error_of(plan_asset_members(root, {file("a.wav", kick), staged("b.wav", up)}, false)), "");
}

TEST_F(CommitTest, ThreeMembersInOrderThroughTheStagingFolder) {
  auto a = user_file("a.wav", "aaaa");
  auto up = stage("bbbbbb");
  auto c = user_file("c.wav", "cc");
  std::vector<MemberInput> in{file("a.wav", a), staged("dir/b.wav", up), move("c.wav", c)};
  ASSERT_TRUE(plan_asset_members(root, in, true).ok());
  auto moves = record_moves(in);
  ASSERT_TRUE(moves.ok());
  ASSERT_EQ(moves->size(), 1u);
  // The first 2 is the zero-based position of c.wav in the list, the last 2 is the byte count of
  // "cc". Hash and size are taken while the source is still in place.
  EXPECT_EQ((*moves)[0], (MoveRecord{2, c.string(), hash_of("cc"), 2}));
  auto out = commit_members(*lib, "op-1", in, *moves);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The result keeps the order of the inputs, whatever the source kind, with sizes 4, 6 and 2
  // taken from the contents.
  EXPECT_EQ(*out, (std::vector<Member>{{"a.wav", hash_of("aaaa"), 4, "sample"},
                                       {"dir/b.wav", hash_of("bbbbbb"), 6, "sample"},
                                       {"c.wav", hash_of("cc"), 2, "sample"}}));
  // Staging files are named after the member's position, here 0 to 2, and none may remain once its
  // object is placed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(staging_folder(root, "op-1") / std::to_string(i)));
  EXPECT_FALSE(fs::exists(c));  // moved
  EXPECT_TRUE(fs::exists(a));   // copied
  EXPECT_TRUE(check_object_size(root, *out).ok());
  EXPECT_EQ(member_hashes(*out), (std::vector<std::string>{hash_of("aaaa"), hash_of("bbbbbb"), hash_of("cc")}));
  // The staged upload became the object without a copy.
  EXPECT_EQ(links(object_file("bbbbbb")), 2u);
  // Cleaning removes the upload's own name as well as the operation's folder. The object survives
  // because it is a second link to the same file, so its count drops from 2 to 1.
  clean_staging(root, "op-1", in);
  EXPECT_FALSE(fs::exists(staging_folder(root, "op-1")));
  EXPECT_FALSE(fs::exists(root / "staging" / "uploads" / up));
  EXPECT_EQ(links(object_file("bbbbbb")), 1u);
}

TEST_F(CommitTest, ExistingObjectIsReusedNotCopied) {
  std::string hash = put_object("same bytes");
  // The write time is the witness that the object was left alone: equal content alone would not
  // reveal a rewrite with the same bytes.
  auto before = fs::last_write_time(object_file("same bytes"));
  auto src = user_file("s.wav", "same bytes");
  auto out = commit_members(*lib, "op-2", {file("s.wav", src)}, {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0].hash, hash);
  EXPECT_EQ(fs::last_write_time(object_file("same bytes")), before);
  EXPECT_FALSE(fs::exists(staging_folder(root, "op-2") / "0"));
  EXPECT_FALSE(fs::exists(root / "objects" / "quarantine"));
}

TEST_F(CommitTest, WrongObjectContentGoesToQuarantine) {
  const std::string digest = sha256_hex("right");
  struct Case {
    const char* label;
    bool folder;
    int taken_names;  // quarantine names already in use
  } cases[] = {{"other bytes", false, 0}, {"a folder", true, 0}, {"first name taken", false, 1}};
  int op = 0;
  for (const auto& c : cases) {
    // Starting without any objects lets the quarantine numbering begin afresh in each case.
    fs::remove_all(root / "objects");
    fs::path obj = object_path(root, digest);
    if (c.folder) {
      // The folder is given something inside, so it can't be handled as an empty directory.
      fs::create_directories(obj / "inner");
    } else {
      write_text(obj, "wrong");
    }
    // With taken_names at 1 this occupies the name ending in .1, so the wrong object must go to
    // .2. At 0 the loop writes nothing and .1 is expected.
    for (int n = 1; n <= c.taken_names; ++n) write_text(root / "objects" / "quarantine" / (digest + "." + std::to_string(n)), "old");
    auto src = user_file("r.wav", "right");
    auto out = commit_members(*lib, "op-q" + std::to_string(op++), {file("r.wav", src)}, {});
    ASSERT_TRUE(out.ok()) << c.label << ": " << out.error().message();
    EXPECT_EQ(read_text(obj), "right") << c.label;
    fs::path q = root / "objects" / "quarantine" / (digest + "." + std::to_string(c.taken_names + 1));
    EXPECT_TRUE(fs::exists(q)) << c.label;
    // What was found is kept as it was: a folder arrives in quarantine as a folder, a file as a
    // file.
    EXPECT_EQ(fs::is_directory(q), c.folder) << c.label;
  }
}

TEST_F(CommitTest, CommitFailures) {
  auto kick = user_file("kick.wav", "kick");
  fs::create_directories(user / "dir");
  fs::create_symlink(kick, user / "link.wav");
  struct Case {
    const char* label;
    std::vector<MemberInput> members;
    std::string error;
  } cases[] = {
      {"file missing", {file("a", user / "gone.wav")}, "not found: source " + (user / "gone.wav").string()},
      {"file is a folder", {file("a", user / "dir")}, "invalid path: source " + (user / "dir").string() + " is not a file"},
      {"file is a link", {file("a", user / "link.wav")},
       "invalid path: source " + (user / "link.wav").string() + " is not a file"},
      {"move not recorded", {move("a", kick)}, "invalid request: move " + kick.string() + " was not recorded first"},
  };
  // No plan runs first, so these errors come from commit_members itself, which has to check its
  // sources again because files can change after planning.
  for (const auto& c : cases) {
    auto out = commit_members(*lib, "op-f", c.members, {});
    ASSERT_FALSE(out.ok()) << c.label;
    EXPECT_EQ(out.error().message(), c.error) << c.label;
  }
}

TEST_F(CommitTest, SameFileMovedUnderTwoPathTexts) {
  auto kick = user_file("kick.wav", "kick");
  // The folder must really exist, or the system could not resolve the `..` that follows it.
  fs::create_directories(user / "sub");
  const std::string other = (user / "sub" / ".." / "kick.wav").string();
  std::vector<MemberInput> in{move("a.wav", kick), {"b.wav", "r", {MemberSource::Kind::Move, other}}};
  // The two texts differ, so the check for a source that moves twice does not catch them, although
  // both lead to kick.wav.
  ASSERT_TRUE(plan_asset_members(root, in, true).ok());
  auto moves = record_moves(in);
  ASSERT_TRUE(moves.ok());
  auto out = commit_members(*lib, "op-3", in, *moves);
  ASSERT_FALSE(out.ok());
  // The first member has already taken the file away when the second is reached, so the second
  // fails as a missing source, named by its own path text.
  EXPECT_EQ(out.error().message(), "not found: source " + other);
}

#ifdef KESTRINE_TEST_HOOKS
TEST_F(CommitTest, MoveFromAnotherVolumeIsCopied) {
  auto kick = user_file("kick.wav", "kick");
  std::vector<MemberInput> in{move("kick.wav", kick)};
  auto moves = record_moves(in);
  ASSERT_TRUE(moves.ok());
  // Makes the commit behave as if the source were on another volume, where a rename can't work and
  // the bytes must be copied.
  faults::arm("commit.move-cross-device", faults::Action::fault);
  auto out = commit_members(*lib, "op-4", in, *moves);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ((*out)[0].hash, (*moves)[0].hash);
  EXPECT_TRUE(fs::exists(kick));  // the source stays until the flow's final check

  // The records still hold the hash of "kick", so the second commit must notice the new bytes
  // instead of storing them under a hash they don't match.
  write_text(kick, "kick, edited");
  faults::arm("commit.move-cross-device", faults::Action::fault);
  auto changed = commit_members(*lib, "op-5", in, *moves);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(), "content does not match its hash: " + kick.string() +
                                           " changed while it was being moved");
}

TEST_F(CommitTest, WithoutHardLinksTheUploadIsCopied) {
  auto up = stage("upload bytes");
  faults::arm("store.link-unsupported", faults::Action::fault);
  faults::arm("store.link-unsupported", faults::Action::fault);
  auto out = commit_members(*lib, "op-6", {staged("u.bin", up)}, {});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(read_text(object_file("upload bytes")), "upload bytes");
  // One link each proves two separate files. Had the upload been linked, both counts would be 2.
  EXPECT_EQ(links(object_file("upload bytes")), 1u);
  EXPECT_EQ(links(root / "staging" / "uploads" / up), 1u);
}
#endif

TEST_F(CommitTest, ObjectSizeCheck) {
  EXPECT_TRUE(check_object_size(root, {}).ok());
  Member m = member("a.wav", "abc");
  EXPECT_TRUE(check_object_size(root, {m}).ok());
  Member longer = m;
  // The object holds the 3 bytes of "abc", so a recorded size of 4 must be refused.
  longer.bytes = 4;
  EXPECT_EQ(error_of(check_object_size(root, {longer})),
            "content does not match its hash: object " + m.hash + " has the wrong size");
  fs::remove(object_file("abc"));
  EXPECT_EQ(error_of(check_object_size(root, {m})), "not found: object " + m.hash);
  Member bad = m;
  // The object is already gone by now, yet the complaint is about the form of the hash, so that is
  // checked before any object is looked up.
  bad.hash = "sha256:XYZ";
  EXPECT_EQ(error_of(check_object_size(root, {bad})), "invalid request: not a sha256 hash: sha256:XYZ");
}

TEST_F(CommitTest, StagedUploadPaths) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto p = staged_upload_path(root, id);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, root / "staging" / "uploads" / id);
  auto part = staged_upload_part_path(root, id);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(*part, root / "staging" / "uploads" / (id + ".part"));
  // The id becomes a file name, so just the lower-case hyphenated form is accepted. Upper case,
  // braces and missing hyphens are refused rather than normalised, and "../x" would otherwise lead
  // out of the uploads folder.
  for (std::string bad : {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), "{" + id + "}",
                          std::string("0f8fad5bd9cb469fa16570867728950e"), std::string("../x")}) {
    auto r = staged_upload_path(root, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "invalid request: staged upload id " + bad);
  }
}

}  // namespace
}  // namespace lib2test
