/*
 * Exercises the read side of a library, meaning lookups, listings and name checks, and the export
 * of members to ordinary files. The libraries are assembled in memory and their record maps filled
 * directly, so no open, lock or record file is involved. Exports do need real objects, which
 * `stored` writes under their digest while returning the member that names them. From there an
 * export finds the object by its hash, checks it and copies it to a free name in the destination.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lib_test_support.h"
#include "library/export.h"
#include "library/hash.h"
#include "library/kinds_names.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/queries.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

// Only the root and the clock are set. No folders are created here, so tests that need objects
// write them through `stored`.
Library make_library(const std::filesystem::path& root) {
  Library lib;
  lib.root = root;
  lib.clock = std::make_shared<ManualClock>(100);
  return lib;
}

// The creation time defaults to 0, so tests that do not sort by date can leave it out.
AssetManifest asset(const std::string& id, const std::string& name, std::vector<std::string> tags = {},
                    std::uint64_t created = 0) {
  AssetManifest a;
  a.id = id;
  a.kind = "po32.kit";
  a.name = name;
  a.tags = std::move(tags);
  a.createdAt = created;
  return a;
}

// Keeps the order of the list, so a comparison with the result checks sorting as well as
// selection.
std::vector<std::string> ids(const std::vector<const AssetManifest*>& list) {
  std::vector<std::string> out;
  for (const auto* a : list) out.push_back(a->id);
  return out;
}

// Stores bytes as an object and returns a member naming it.
Member stored(const std::filesystem::path& root, const std::string& path, const std::string& bytes) {
  std::string d = sha256_hex(bytes);
  write_bytes(object_path(root, d), bytes);
  return {path, "sha256:" + d, bytes.size(), "audio"};
}

}  // namespace

TEST(QueriesTest, LookupsCopyOrNameWhatIsMissing) {
  TempFolder tmp;
  Library lib = make_library(tmp.path());
  lib.assets.insert_or_assign("a", asset("a", "Kit"));
  EXPECT_EQ(get_asset_record(lib, "a")->name, "Kit");
  // Ids are compared exactly, so `A` does not find the asset stored as `a`, and the message names
  // the id that was asked for.
  EXPECT_EQ(get_asset_record(lib, "A").error().message(), "not found: asset A");
  EXPECT_EQ(get_recycle_entry(lib, "e").error().message(), "not found: recycle entry e");
}

TEST(QueriesTest, ReferencedObjects) {
  TempFolder tmp;
  Library lib = make_library(tmp.path());
  const std::string d1(64, '1'), d2(64, '2'), d3(64, '3'), d4(64, '4');
  auto a = asset("a", "Kit");
  // The second hash has its prefix in capitals and is not a valid hash text, so d4 must be missing
  // from the result.
  a.members = {{"x", "sha256:" + d1, 1, "r"}, {"y", "SHA256:" + d4, 1, "r"}};
  lib.assets.insert_or_assign("a", a);
  RecycleEntry e;
  e.id = "e";
  DeviceCapture c;
  // The bin entry shares d1 with the asset. Binned content still counts as a reference, and the
  // set holds the digest once.
  c.members = {{"x", "sha256:" + d1, 1, "r"}};
  e.content = c;
  lib.recycle["e"] = e;
  Op settled;
  settled.id = "o1";
  // A committed operation no longer holds on to its objects, so d2 is left out.
  settled.state = OpState::Committed;
  settled.objects = {"sha256:" + d2};
  lib.journal["o1"] = settled;
  Op open = settled;
  open.id = "o2";
  open.state = OpState::Writing;
  // An operation still writing keeps d3 referenced even though no record names it yet. The
  // malformed "junk" is skipped without an error.
  open.objects = {"sha256:" + d3, "junk"};
  lib.journal["o2"] = open;
  EXPECT_EQ(referenced_objects(lib), (std::set<std::string>{d1, d3}));
}

TEST(QueriesTest, FiltersSortAndPages) {
  TempFolder tmp;
  Library lib = make_library(tmp.path());
  lib.assets.insert_or_assign("3", asset("3", "A\xCC\x88pfel", {"KICK"}, 5));  // A + U+0308
  lib.assets.insert_or_assign("1", asset("1", "beta", {"kicks"}, 5));
  lib.assets.insert_or_assign("2", asset("2", "beta", {}, 1));
  auto zeta = asset("4", "Zeta", {}, 9);
  zeta.kind = "po33.sound";
  zeta.provenance.deviceInstanceId = "dev";
  lib.assets.insert_or_assign("4", zeta);

  AssetQuery q;
  // Names are compared folded and by bytes, so the composed small ä, which starts with byte C3,
  // comes after `zeta`. The two assets named beta come in id order.
  EXPECT_EQ(ids(sorted_matching_assets(lib, q)), (std::vector<std::string>{"1", "2", "4", "3"}));
  q.sort = AssetSort::Created;
  // The dates are 1, 5, 5 and 9, and the two assets with date 5 again come in id order.
  EXPECT_EQ(ids(sorted_matching_assets(lib, q)), (std::vector<std::string>{"2", "1", "3", "4"}));

  AssetQuery tag;
  // A tag filter ignores case but compares the whole tag: `KICK` matches and `kicks` does not.
  tag.tag = "kick";
  EXPECT_EQ(ids(sorted_matching_assets(lib, tag)), (std::vector<std::string>{"3"}));
  AssetQuery search;
  // A search also looks inside tags and accepts a part of one, so this time both `KICK` and
  // `kicks` are found.
  search.search = "kick";
  EXPECT_EQ(ids(sorted_matching_assets(lib, search)), (std::vector<std::string>{"1", "3"}));
  search.search = "\xC3\xA4pf";  // precomposed ä finds the decomposed name
  EXPECT_EQ(ids(sorted_matching_assets(lib, search)), (std::vector<std::string>{"3"}));
  search.search = "";
  EXPECT_EQ(sorted_matching_assets(lib, search).size(), 4u);
  AssetQuery kind;
  kind.kind = "po33.sound";
  EXPECT_EQ(ids(sorted_matching_assets(lib, kind)), (std::vector<std::string>{"4"}));
  AssetQuery device;
  device.deviceInstanceId = "dev";
  EXPECT_EQ(ids(sorted_matching_assets(lib, device)), (std::vector<std::string>{"4"}));

  auto all = sorted_matching_assets(lib, AssetQuery{});
  // There are four assets, so offsets 4 and 9 lie past the end and give an empty page. Offset 3
  // with a limit of 5 gives the single one that remains.
  EXPECT_TRUE(asset_page(all, 4, 10).empty());
  EXPECT_TRUE(asset_page(all, 9, 10).empty());
  EXPECT_TRUE(asset_page(all, 0, 0).empty());
  ASSERT_EQ(asset_page(all, 0, 1).size(), 1u);
  EXPECT_EQ(asset_page(all, 0, 1)[0].id, "1");
  EXPECT_EQ(asset_page(all, 3, 5).size(), 1u);
}

// The index kept with the records must give what a scan of the records gives, after
// inserts, replacements (renames, re-tags, new dates, a new kind) and removals.
TEST(QueriesTest, IndexedListingMatchesAScanOfTheRecords) {
  TempFolder tmp;
  Library lib = make_library(tmp.path());
  // The list is chosen for collisions: two spellings differing in case, a decomposed capital and a
  // precomposed small Ä, and an empty name.
  const std::vector<std::string> names = {"Kick", "kick", "Snare", "A\xCC\x88pfel", "\xC3\xA4pfel", "hat", "Ride 2", ""};
  const std::vector<std::string> kinds = {"po32.kit", "po33.sound"};
  // The fixed seed makes every run perform the same steps, so a failure can be repeated. The
  // result is taken from the upper half of the number because the low bits of such a generator
  // repeat after short cycles.
  std::uint32_t seed = 7;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Builds the expected answer without the index: filter the records, sort them, and reverse the
  // whole list when descending. The reversal includes records with equal sort values, so a
  // descending listing must turn their order round too.
  auto scan = [&](const AssetQuery& q) {
    std::vector<const AssetManifest*> out;
    for (const auto& [id, a] : lib.assets)
      if (asset_matches(a, q)) out.push_back(&a);
    std::sort(out.begin(), out.end(), [&](auto* x, auto* y) { return asset_order(q.sort, *x, *y); });
    if (q.descending) std::reverse(out.begin(), out.end());
    return out;
  };
  for (int step = 0; step < 400; ++step) {
    // With only 60 ids in 400 steps, many inserts hit an existing record and so replace it. A
    // removal may also name an id that is not there.
    const std::string id = std::to_string(next(60));
    if (next(5) == 0) {
      lib.assets.erase(id);
    } else {
      auto a = asset(id, names[next(names.size())], {}, next(10));
      a.kind = kinds[next(kinds.size())];
      a.updatedAt = next(10);
      if (next(2)) a.tags = {names[next(names.size())], "KICKS"};
      if (next(3) == 0) a.provenance.deviceInstanceId = "dev";
      lib.assets.insert_or_assign(id, a);
    }
    // The comparison is costly, so it runs after every twentieth step: 19, 39 and so on up to 399.
    if (step % 20 != 19) continue;
    Library copy = make_library(tmp.path());
    copy.assets = lib.assets;  // a copy carries an index of its own
    // Changes the original after the copy was made. If the two shared an index, the count taken
    // from the copy at the end of this round would be wrong.
    lib.assets.erase("0");
    for (auto sort : {AssetSort::Name, AssetSort::Created, AssetSort::Updated}) {
      for (bool desc : {false, true}) {
        for (int filter = 0; filter < 5; ++filter) {
          AssetQuery q;
          q.sort = sort;
          q.descending = desc;
          if (filter == 1) q.kind = "po33.sound";
          if (filter == 2) q.tag = "kicks";
          if (filter == 3) q.search = "\xC3\xA4p";
          if (filter == 4) q.deviceInstanceId = "dev";
          auto all = scan(q);
          // Offset 3 starts within the list when enough records match, and 100 is past the end, as
          // there are at most 60 records. The total must still count all matches whatever the
          // offset.
          for (std::uint64_t offset : {0u, 3u, 100u}) {
            q.offset = offset;
            auto page = list_assets_page(lib, q, 7);
            EXPECT_EQ(page.total, all.size());
            std::vector<AssetManifest> want;
            for (std::size_t i = offset; i < all.size() && want.size() < 7; ++i) want.push_back(*all[i]);
            EXPECT_EQ(page.items, want) << "step " << step << " filter " << filter << " offset " << offset;
          }
        }
      }
    }
    for (const auto& kind : kinds) {
      for (bool lower : {true, false}) {
        KindRegistration reg;
        reg.id = kind;
        reg.caseInsensitiveNames = lower;
        // An empty text stands for no exception. With an id given, the name of that one asset does
        // not count as taken, as when an asset is renamed.
        for (const std::string except : {"", "1", "2"}) {
          auto opt = except.empty() ? std::nullopt : std::optional<std::string_view>(except);
          auto in_use = names_in_use(lib, reg, opt);
          auto taken = asset_name_taken(lib, reg, except.empty() ? std::nullopt : std::optional<std::string>(except));
          // Two ways to the same answer: names_in_use collects the names, while asset_name_taken
          // returns a function that is asked for one. Both expect a name already normalized with
          // the kind's case rule.
          for (const auto& n : names) EXPECT_EQ(taken(normalize_name(n, lower)), in_use.contains(normalize_name(n, lower)));
        }
      }
    }
    // The limit of 1000 exceeds the 60 possible ids, and the total must match the copy's own
    // records.
    EXPECT_EQ(list_assets_page(copy, AssetQuery{}, 1000).total, copy.assets.size());
  }
}

TEST(QueriesTest, AppItemsAndSlots) {
  TempFolder tmp;
  Library lib = make_library(tmp.path());
  RecycleEntry e;
  e.id = "e1";
  e.kind = "po32.kit";
  AppItem item;
  item.origin = {"po32-library", "r1"};
  e.content = item;
  lib.recycle["e1"] = e;
  EXPECT_TRUE(find_matching_app_item(lib, "po32.kit", {}, {"po32-library", "r1"}));
  // The third argument lists bin entries to leave out, so the only match disappears once e1 is
  // named there.
  EXPECT_FALSE(find_matching_app_item(lib, "po32.kit", {"e1"}, {"po32-library", "r1"}));
  EXPECT_FALSE(find_matching_app_item(lib, "po32.kit", {}, {"po32-library", "r2"}));
  EXPECT_FALSE(find_matching_app_item(lib, "po33.sound", {}, {"po32-library", "r1"}));
  EXPECT_TRUE(slot_is_free({}, "A1"));
  EXPECT_FALSE(slot_is_free({"A1"}, "A1"));
  // Slot names are compared with case, so `a1` does not occupy `A1`.
  EXPECT_TRUE(slot_is_free({"a1"}, "A1"));
}

TEST(ExportTest, SingleFilesGetFreeNumberedNames) {
  TempFolder tmp;
  Library lib = make_library(tmp / "lib");
  // The colon and the slash are not allowed in a file name, so the base becomes `Kit_ 1_2`. The
  // extension comes from the member's path, not from the asset's name.
  auto a = asset("a", "Kit: 1/2");
  a.members = {stored(lib.root, "sub/take.wav", "RIFF")};
  lib.assets.insert_or_assign("a", a);
  const auto out = tmp / "out";
  std::filesystem::create_directories(out);

  // The first export takes the plain name and the next ones get 2 and 3, placed before the
  // extension.
  for (const char* expected : {"Kit_ 1_2.wav", "Kit_ 1_2 2.wav", "Kit_ 1_2 3.wav"}) {
    auto r = export_asset_files(lib, "a", out, false);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], (out / expected).string());
    EXPECT_EQ(read_bytes(out / expected), "RIFF");
  }
  // With the last argument true, a taken name is an error and no number is tried.
  auto refused = export_asset_files(lib, "a", out, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "name taken: " + (out / "Kit_ 1_2.wav").string());
  EXPECT_EQ(export_asset_files(lib, "zz", out, false).error().message(), "not found: asset zz");
}

TEST(ExportTest, LongNamesAreCutToTheFileSystemLimitKeepingNumberAndExtension) {
  TempFolder tmp;
  const auto root = tmp / "lib";
  const auto out = tmp / "out";
  std::filesystem::create_directories(out);
  std::string snare;  // two-byte characters, so a cut could split one
  for (int i = 0; i < 150; ++i) snare += "\xC3\xA9";
  // The last name is built so that the cut falls badly: 255 bytes less `.wav` leaves 251, which is
  // 249 letters plus `. `. Those two characters must go as well, or they would stand right before
  // the extension.
  struct Case {
    std::string name, member;
  } cases[] = {{std::string(300, 'k'), "a.wav"}, {std::string(5000, 'x'), "b.flac"}, {snare, "c.wav"},
               {std::string(249, 'd') + ". " + std::string(100, 'z'), "d.wav"}};
  for (const auto& c : cases) {
    const std::string ext = c.member.substr(c.member.find('.'));
    std::vector<std::string> seen;
    for (int copy = 1; copy <= 3; ++copy) {
      auto r = export_members(root, c.name, {stored(root, c.member, "bytes")}, out, false);
      ASSERT_TRUE(r.ok()) << r.error().message();
      const std::string file = std::filesystem::path((*r)[0]).filename().string();
      EXPECT_LE(file.size(), 255u);
      EXPECT_TRUE(file.ends_with((copy == 1 ? "" : " " + std::to_string(copy)) + ext)) << file;
      EXPECT_EQ(file.find(". "), std::string::npos) << "no full stop left before the numbering";
      EXPECT_EQ(read_bytes((*r)[0]), "bytes");
      seen.push_back(file);
    }
    EXPECT_NE(seen[0], seen[1]);
    // Copies may differ only near the end, where room for the number is made.
    EXPECT_EQ(seen[0].substr(0, 200), seen[1].substr(0, 200)) << "the copies share their beginning";
  }
  // Bytes of a cut character never remain.
  std::string cut = fit_export_name(snare, ".wav", 255);
  // After `.wav`, 251 bytes are left for the base. The characters take two bytes each, so only 250
  // can be used, and 250 + 4 gives 254.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(fit_export_name("short", " 2.wav", 255), "short 2.wav");
  // An extension that would fill the name alone is cut too, leaving the base its room.
  EXPECT_EQ(fit_export_name("n", "." + std::string(400, 'e'), 255), "n." + std::string(238, 'e'));
}

// More than one member is exported into a folder named after the asset, with the members'
// subfolders kept. If that folder exists, the number goes on the folder and the files inside keep
// their names.
TEST(ExportTest, SeveralMembersBecomeAFolder) {
  TempFolder tmp;
  const auto root = tmp / "lib";
  const auto out = tmp / "out";
  std::filesystem::create_directories(out);
  std::vector<Member> members = {stored(root, "a.wav", "one"), stored(root, "sub/b.wav", "two")};
  auto r = export_members(root, "Pack", members, out, false);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (std::vector<std::string>{(out / "Pack/a.wav").string(), (out / "Pack/sub/b.wav").string()}));
  EXPECT_EQ(read_bytes(out / "Pack/sub/b.wav"), "two");
  auto second = export_members(root, "Pack", members, out, false);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)[0], (out / "Pack 2/a.wav").string());
}

TEST(ExportTest, FailuresLeaveNothingBehind) {
  TempFolder tmp;
  const auto root = tmp / "lib";
  const auto out = tmp / "out";
  std::filesystem::create_directories(out);
  const std::string missing = "sha256:" + std::string(64, 'e');

  // Second member's object is missing.
  std::vector<Member> members = {stored(root, "a.wav", "one"), {"b.wav", missing, 3, "audio"}};
  auto r = export_members(root, "Pack", members, out, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "not found: object " + missing);
  EXPECT_TRUE(std::filesystem::is_empty(out));

  // An object altered after it was stored.
  Member altered = stored(root, "x.wav", "original");
  // The replacement has the same 8 bytes of length as "original", so the digest must find it.
  // substr(7) drops the `sha256:` prefix. Unlike verify_object, an export must leave the damaged
  // object in the store.
  write_bytes(object_path(root, altered.hash.substr(7)), "changed!");
  auto h = export_members(root, "One", {altered}, out, false);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), "content does not match its hash: object " + altered.hash);
  EXPECT_TRUE(std::filesystem::is_empty(out));
  EXPECT_EQ(read_bytes(object_path(root, altered.hash.substr(7))), "changed!");  // the store is not touched

  // A member path that breaks the rule, and two members on one path.
  auto bad = export_members(root, "P", {stored(root, "a.wav", "1"), stored(root, "../evil", "2")}, out, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().variant(), ErrorVariant::InvalidPath);
  // Both members map to the same file, and the second copy must fail rather than replace the
  // first.
  auto twice = export_members(root, "P", {stored(root, "a.wav", "1"), stored(root, "a.wav", "2")}, out, false);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().variant(), ErrorVariant::Io);
  EXPECT_TRUE(std::filesystem::is_empty(out));
  // Seen from `out/P` the path leads to `out/evil`, and seen from `out` it leads here. The empty
  // `out` covers the first, this line the second.
  EXPECT_FALSE(std::filesystem::exists(tmp / "evil"));

  // No members fails before the destination is looked at.
  EXPECT_EQ(export_members(root, "Empty", {}, "relative", false).error().message(),
            "invalid request: Empty has nothing to export");
  write_bytes(tmp / "file", "x");
  for (const auto& dest : {std::filesystem::path("relative"), tmp / "file", tmp / "missing"}) {
    // `members` still includes the missing object, yet the error is about the destination, so the
    // folder is checked before objects are read.
    auto d = export_members(root, "P", members, dest, false);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "invalid path: " + dest.string() + " is not a folder");
  }
}

// The exported name comes from the bin entry, `.hidden`, which becomes `_.hidden`. The member
// `readme` has no extension, so none is added.
TEST(ExportTest, BinEntriesExportTheirContent) {
  TempFolder tmp;
  Library lib = make_library(tmp / "lib");
  RecycleEntry e;
  e.id = "e";
  e.name = ".hidden";
  AppItem item;
  item.members = {stored(lib.root, "readme", "text")};
  e.content = item;
  lib.recycle["e"] = e;
  const auto out = tmp / "out";
  std::filesystem::create_directories(out);
  auto r = export_recycle_entry(lib, "e", out, false);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ((*r)[0], (out / "_.hidden").string());
  EXPECT_EQ(export_recycle_entry(lib, "x", out, false).error().message(), "not found: recycle entry x");
}
