/*
 * Exercises the content-addressed store: hashing, parsing of hash texts, copying, and the checks
 * made on stored objects. put_object plants an object directly under its digest, and tests then
 * alter the bytes or the description of it to provoke a particular failure. Checking an object can
 * move it into quarantine, so the order of the checks within a test matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib_test_support.h"
#include "library/hash.h"
#include "library/object_store.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

// Since 131 is odd, the values run through all 256 byte values before repeating. They begin 7,
// 138, 13, the last being 2 * 131 + 7 = 269 cut to 8 bits.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Returns a raw descriptor. The tests hand it straight to copy_file_verified and do not close it
// themselves.
int open_read(const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

// Stores `bytes` as an object and returns its digest.
std::string put_object(const std::filesystem::path& root, const std::string& bytes) {
  std::string d = sha256_hex(bytes);
  write_bytes(object_path(root, d), bytes);
  return d;
}

}  // namespace

// The sizes are nothing at all, exactly 256 KiB, and one byte more, where a chunked reader could
// drop or repeat data. The file hash, the in-memory hash and the copy must agree on each.
TEST(HashTest, MatchesSha256sumAroundTheChunkSize) {
  // Expected digests are sha256sum of the same pattern bytes.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {262144, "1add1d2db4e3ac318984963881b06008841659774344f210ab53211cff9c6d04"},
      {262145, "f1ed2ff3da4d8ad3c06f9e0fc7f570022eb7843b2dbdf95295c5055733815115"},
  };
  TempFolder tmp;
  for (const auto& [n, digest] : cases) {
    SCOPED_TRACE(n);
    auto path = tmp / ("f" + std::to_string(n));
    write_bytes(path, pattern_bytes(n));
    auto h = hash_file(path);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->digest, digest);
    EXPECT_EQ(h->bytes, n);
    EXPECT_EQ(sha256_hex(pattern_bytes(n)), digest);

    // The `copies` folder does not exist on the first round, so the copy has to create the parent
    // of its destination.
    auto copy = copy_file_verified(tmp / "copies" / ("c" + std::to_string(n)), open_read(path));
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    EXPECT_EQ(copy->digest, digest);
    EXPECT_EQ(copy->bytes, n);
    EXPECT_EQ(read_bytes(copy->path), pattern_bytes(n));
  }
}

TEST(HashTest, ParseHashAcceptsOnlyTheExactForm) {
  const std::string digest(64, 'a');
  EXPECT_EQ(*parse_hash("sha256:" + digest), digest);
  // These vary the length by one either way, the letter case of digest and prefix, a letter beyond
  // `f`, an empty text and another algorithm. The message must repeat the refused text unchanged.
  const std::string bad[] = {
      "sha256:" + std::string(63, 'a'),
      "sha256:" + std::string(65, 'a'),
      "sha256:" + std::string(63, 'a') + "A",
      "SHA256:" + digest,
      "sha256:" + std::string(63, 'a') + "g",
      "",
      "sha512:" + digest,
  };
  for (const auto& t : bad) {
    auto r = parse_hash(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().message(), "invalid request: not a sha256 hash: " + t);
  }
}

TEST(ObjectStoreTest, PathLayout) {
  // The first two digits of the digest, here `ab`, name the subfolder, while the file name keeps
  // the full digest.
  const std::string d = "ab" + std::string(62, '0');
  EXPECT_EQ(object_path("/lib", d), std::filesystem::path("/lib/objects/sha256/ab") / d);
}

// An existing destination must give EEXIST and keep its content, so callers can rely on a copy not
// overwriting.
TEST(ObjectStoreTest, CopyNeverReplacesAnExistingFile) {
  TempFolder tmp;
  write_bytes(tmp / "src", "new");
  write_bytes(tmp / "dst", "old");
  auto r = copy_file_verified(tmp / "dst", open_read(tmp / "src"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant(), ErrorVariant::Io);
  EXPECT_EQ(r.error().os_error(), EEXIST);
  EXPECT_EQ(read_bytes(tmp / "dst"), "old");
}

TEST(ObjectStoreTest, VerifyWrittenFileNamesTheExpectedHash) {
  TempFolder tmp;
  write_bytes(tmp / "f", "abc");
  // This digest is well formed but wrong for "abc". The error must name the expected digest, not
  // the one computed from the file.
  const std::string other(64, '1');
  auto r = verify_written_file(tmp / "f", other, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "content does not match its hash: staged file changed between write and re-read (sha256:" + other + ")");
  // Same digest, other size.
  EXPECT_FALSE(verify_written_file(tmp / "f", sha256_hex("abc"), 4).ok());
  EXPECT_TRUE(verify_written_file(tmp / "f", sha256_hex("abc"), 3).ok());
}

TEST(ObjectStoreTest, DamagedObjectsGoToQuarantine) {
  TempFolder tmp;
  const auto& root = tmp.path();
  std::string d = put_object(root, "hello");
  // A successful check returns the size of the object, 5 bytes for "hello".
  EXPECT_EQ(*verify_object(root, d), 5u);

  // A taken quarantine number is skipped.
  write_bytes(quarantine_folder(root) / (d + ".1"), "earlier");
  // Only the last letter changes case, so the size stays 5 and only the digest can reveal the
  // damage.
  write_bytes(object_path(root, d), "hellO");
  auto r = verify_object(root, d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "content does not match its hash: object sha256:" + d);
  EXPECT_FALSE(std::filesystem::exists(object_path(root, d)));
  // Number 1 is taken by the earlier file, so the damaged bytes are kept under `.2`.
  EXPECT_EQ(read_bytes(quarantine_folder(root) / (d + ".2")), "hellO");
  EXPECT_TRUE(std::filesystem::is_directory(object_path(root, d).parent_path()));

  // The first check has moved the object away, so the second reports it as not found and no longer
  // as a mismatch.
  auto again = verify_object(root, d);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "not found: object sha256:" + d);
}

TEST(ObjectStoreTest, VerifyMemberChecksHashAndSize) {
  TempFolder tmp;
  const auto& root = tmp.path();
  std::string d = put_object(root, "four");
  Member ok{"a.wav", "sha256:" + d, 4, "audio"};
  EXPECT_TRUE(verify_member(root, ok).ok());
  EXPECT_EQ(member_failure_text(root, ok), "");

  Member wrong_size = ok;
  // The stored object still matches its digest, and just the member's size is wrong. The object
  // must therefore stay in place and not go to quarantine.
  wrong_size.bytes = 5;
  auto s = verify_member(root, wrong_size);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "content does not match its hash: object sha256:" + d + " has the wrong size");
  EXPECT_TRUE(std::filesystem::exists(object_path(root, d)));

  Member bad_hash = ok;
  bad_hash.hash = "sha256:XYZ";
  EXPECT_EQ(verify_member(root, bad_hash).error().variant(), ErrorVariant::Invalid);

  const std::string missing(64, 'c');
  Member gone{"sub/b.wav", "sha256:" + missing, 1, "audio"};
  // The text starts with the member's path. For a member that passes it is empty, so an empty
  // string means success.
  EXPECT_EQ(member_failure_text(root, gone), "sub/b.wav: not found: object sha256:" + missing);
}

TEST(ObjectStoreTest, WriteAllRejectsAClosedPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default SIGPIPE would end the test process at the write. When it is ignored, the write
  // fails with EPIPE, which can be checked.
  signal(SIGPIPE, SIG_IGN);
  auto s = write_all_retrying(fds[1], "x", 1);
  ::close(fds[1]);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().os_error(), EPIPE);
}
