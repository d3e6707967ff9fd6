/*
 * Checks the look-up, fallbacks, decompression and script digests of asset tables. The fixture
 * table is compared with the files under KESTRINE_FIXTURE_DIR, so the table and that directory
 * must be kept in step; the application's own table is checked for agreement within itself. Bytes
 * from a table pass through text_of to be compared with file_text, and digest_source works out
 * afresh the digests a table should carry.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_context.h"
#include "shell/assets.h"

extern const kestrine::shell::AssetTable kFixtureAssets;

namespace kestrine::config {
namespace {

namespace fs = std::filesystem;
using shell::AssetTable;

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Binary mode keeps line ends as they are, which a byte comparison needs. A file that cannot be
// opened gives an empty string, not an error.
std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Gives the form a policy source takes, quotes included. The 32 digest bytes encode to 44
// characters and a closing zero, which fit in the 64; the returned length leaves the zero out.
std::string digest_source(const std::string& data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int len = EVP_EncodeBlock(b64, md, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(len)) + "'";
}

struct ServeCase {
  const char* path;
  const char* key;  // the entry served
  const char* type;
  bool html;
};

class ServeTest : public testing::TestWithParam<ServeCase> {};

// The bytes are compared with the file of the key served, not of the path asked for, so a fallback
// is checked against the page it fell back to.
TEST_P(ServeTest, FindsTheEntryThroughTheFallBacks) {
  const ServeCase& c = GetParam();
  auto served = shell::serve_asset(kFixtureAssets, c.path);
  ASSERT_TRUE(served) << c.path;
  EXPECT_EQ(served->key, c.key) << c.path;
  EXPECT_EQ(served->content_type, c.type) << c.path;
  EXPECT_EQ(served->html, c.html) << c.path;
  // The + 1 drops the key's leading slash. With it, fs::path would take the key as absolute and
  // discard the fixture directory.
  EXPECT_EQ(text_of(served->bytes), file_text(fs::path(KESTRINE_FIXTURE_DIR) / (served->key.c_str() + 1))) << c.path;
}

// The leading slash may be missing. "/about" finds the page with .html added and "/docs" the index
// inside the folder; anything else unknown gets the root page, even a name with an extension such
// as "/manifest.json".
INSTANTIATE_TEST_SUITE_P(
    Fixture, ServeTest,
    testing::Values(ServeCase{"", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"index.html", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/index.html", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/about", "/about.html", "text/html; charset=utf-8", true},
                    ServeCase{"/docs", "/docs/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/studio", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/po33/backups", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/manifest.json", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/assets/main-abc12345.js", "/assets/main-abc12345.js", "text/javascript", false},
                    ServeCase{"assets/style.css", "/assets/style.css", "text/css", false},
                    ServeCase{"/favicon.ico", "/favicon.ico", "image/x-icon", false},
                    ServeCase{"/robots.txt", "/robots.txt", "text/plain; charset=utf-8", false},
                    // Look-up is exact: case and a trailing slash make another key.
                    ServeCase{"/ROBOTS.TXT", "/index.html", "text/html; charset=utf-8", true},
                    ServeCase{"/robots.txt/", "/index.html", "text/html; charset=utf-8", true}));

// The loop shows that each file has an entry; the count after it shows that no entry lacks a file.
TEST(AssetTable, HoldsEveryFileOnceAndSharesEqualFiles) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(KESTRINE_FIXTURE_DIR)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on every platform, as the keys have.
    std::string key = "/" + fs::relative(e.path(), KESTRINE_FIXTURE_DIR).generic_string();
    const shell::AssetEntry* entry = shell::find_asset(kFixtureAssets, key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(text_of(*shell::decompress_asset(*entry)), file_text(e.path())) << key;
  }
  EXPECT_EQ(kFixtureAssets.entry_count, files);
  const auto* a = shell::find_asset(kFixtureAssets, "/favicon.ico");
  const auto* b = shell::find_asset(kFixtureAssets, "/assets/favicon.ico");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Two keys with equal content are separate entries that point at the same stored block.
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(shell::find_asset(kFixtureAssets, "/missing"), nullptr);
  // find_asset has no fallbacks: the empty path that serve_asset answers with the index page finds
  // nothing here.
  EXPECT_EQ(shell::find_asset(kFixtureAssets, ""), nullptr);
}

// The digest is taken over the script's plain bytes as they are on disk, not over the stored
// block.
TEST(AssetTable, CarriesTheDigestOfEachScript) {
  ASSERT_EQ(kFixtureAssets.script_digest_count, 1u);
  std::string script = file_text(fs::path(KESTRINE_FIXTURE_DIR) / "assets/main-abc12345.js");
  EXPECT_EQ(kFixtureAssets.script_digests[0], digest_source(script));
}

TEST(AssetTable, ADamagedBlockFailsOnlyItsOwnRequest) {
  const shell::AssetEntry* good = shell::find_asset(kFixtureAssets, "/index.html");
  ASSERT_NE(good, nullptr);
  // The entries below hold bare pointers into these vectors, so the vectors must outlive them and
  // stay unchanged.
  std::vector<std::uint8_t> truncated(good->data, good->data + good->size / 2);
  std::vector<std::uint8_t> trailing(good->data, good->data + good->size);
  trailing.push_back(0);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Each damage with and without the decompressed length known.
  const std::size_t raw = good->raw_size;
  // A raw_size of 0 means that the length is unknown. Were it 0 here, the rows meant to have a
  // known length would not test one, and raw - 1 would wrap round.
  ASSERT_GT(raw, 0u);
  shell::AssetEntry bad[] = {{"/t", truncated.data(), truncated.size(), 0}, {"/t", truncated.data(), truncated.size(), raw},
                             {"/x", trailing.data(), trailing.size(), 0},   {"/x", trailing.data(), trailing.size(), raw},
                             {"/g", garbage, sizeof garbage, 0},            {"/g", garbage, sizeof garbage, raw},
                             {"/s", good->data, good->size, raw - 1},       {"/l", good->data, good->size, raw + 1}};
  for (const auto& e : bad) EXPECT_FALSE(shell::decompress_asset(e)) << e.key << " " << e.raw_size;
  // The undamaged block decompresses without a known length too, so the rows above with 0 fail
  // because of their damage and not for want of the length.
  shell::AssetEntry unknown_size{"/u", good->data, good->size, 0};
  EXPECT_EQ(shell::decompress_asset(unknown_size), shell::decompress_asset(*good));
  EXPECT_TRUE(shell::decompress_asset(*good));
}

TEST(EmbeddedAssets, ServeThePageWithAHeadForTheBootstrap) {
  const AssetTable& table = embedded_assets();
  auto page = shell::serve_asset(table, "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  // The tag is left open in the search so that a head with attributes is found as well.
  EXPECT_NE(text_of(page->bytes).find("<head"), std::string::npos);
  auto route = shell::serve_asset(table, "/studio");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->bytes, page->bytes);
  // Every entry decompresses, and every script digest belongs to a script of the table.
  std::vector<std::string> script_digests;
  for (std::size_t i = 0; i < table.entry_count; ++i) {
    auto bytes = shell::decompress_asset(table.entries[i]);
    ASSERT_TRUE(bytes) << table.entries[i].key;
    std::string key = table.entries[i].key;
    if (key.ends_with(".js")) script_digests.push_back(digest_source(text_of(*bytes)));
  }
  // Only the recomputed list is sorted, so the table must carry its digests in ascending order,
  // with one for every .js entry; two equal scripts would need two equal digests.
  std::sort(script_digests.begin(), script_digests.end());
  std::vector<std::string> carried(table.script_digests, table.script_digests + table.script_digest_count);
  EXPECT_EQ(carried, script_digests);
}

}  // namespace
}  // namespace kestrine::config
