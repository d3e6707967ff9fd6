/*
 * Exercises opening a library folder: building its layout and identity, holding the lock, loading
 * the stored records and reporting those that cannot be used. Tests put raw files in a temporary
 * folder, call open_at, and then look at the record maps, the damaged list and the files left on
 * disk. A successful result owns the library, and the library holds its lock for as long as it
 * lives. A test that opens the same folder again therefore has to let the earlier result go first,
 * by a scope or an assignment. The last test skips the open and calls a loader on a hand-made
 * Library.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib_test_support.h"
#include "unprivileged.h"
#include "library/json_writer.h"
#include "library/library_open.h"
#include "library/paths_names.h"
#include "library/record_io.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

// The clock stands at `now`, so a library created by this call records that very number as
// createdAt. Passing a different number on a later open shows whether the stored value is kept or
// written anew.
Result<std::unique_ptr<Library>> open_at(const std::filesystem::path& root, std::uint64_t now = 5000) {
  return open_library_folder(root, "kestrine", "1.4.2", std::make_shared<ManualClock>(now));
}

// Fills in just enough to be accepted as a record. The schema argument lets tests write a manifest
// older (0) or newer (2) than the schema 1 used elsewhere here.
AssetManifest asset_with_id(const std::string& id, std::uint32_t schema = 1) {
  AssetManifest a;
  a.schemaVersion = schema;
  a.id = id;
  a.kind = "po32.kit";
  a.name = "Kit";
  return a;
}

DeviceInstance device_with_id(const std::string& id) {
  DeviceInstance d;
  d.id = id;
  d.familyId = "po";
  d.modelId = "po-32";
  d.name = "Tonic";
  return d;
}

// These are canonical lower-case ids, so they are valid as record file names. They also sort in
// the order kA, kB, kC, which the checks on list order rely on.
const std::string kA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string kC = "cccccccc-0000-4000-8000-000000000003";

}  // namespace

TEST(LibraryOpenTest, CreatesTheLayoutAndKeepsItsIdentity) {
  TempFolder tmp;
  // Neither `nested` nor `library` exists yet, so the open has to create the parent folder as
  // well.
  const auto root = tmp / "nested/library";
  std::string id;
  {
    // The scope around this open matters: leaving it destroys the library and releases its lock.
    // Without it, the second open below would fail as Locked.
    auto lib = open_at(root, 1234);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    for (const char* sub : {"assets", "recycle", "journal", "devices", "legacy", "staging", "staging/uploads",
                            "objects/sha256"})
      EXPECT_TRUE(std::filesystem::is_directory(root / sub)) << sub;
    // The quarantine folder is not part of the fresh layout.
    EXPECT_FALSE(std::filesystem::exists(root / "objects/quarantine"));
    id = (*lib)->info.libraryId;
    EXPECT_TRUE(is_canonical_uuid(id));
    EXPECT_EQ((*lib)->info.createdAt, 1234u);
    // The file must match the writer's output byte for byte, so a change to the JSON layout has to
    // go through library_info_json.
    EXPECT_EQ(read_bytes(root / "library.json"), library_info_json((*lib)->info));
    EXPECT_EQ((*lib)->appId, "kestrine");
    EXPECT_EQ((*lib)->openReport.libraryId, id);
    EXPECT_TRUE((*lib)->assets.empty());
    EXPECT_TRUE((*lib)->damaged.empty());
  }
  // The clock now says 9999, yet createdAt must still be 1234: an existing library.json is read,
  // not replaced.
  auto again = open_at(root, 9999);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->info.libraryId, id);
  EXPECT_EQ((*again)->info.createdAt, 1234u);
}

// Both opens happen in this one process, so the lock has to conflict between two handles of the
// same process too, not just between processes.
TEST(LibraryOpenTest, ASecondOpenIsLockedUntilTheFirstCloses) {
  TempFolder tmp;
  // The lock file gets content beforehand so that the test can tell whether opening it for locking
  // empties it.
  write_bytes(tmp / "library.lock", "keep me");
  auto first = open_at(tmp.path());
  ASSERT_TRUE(first.ok());
  auto second = open_at(tmp.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().variant(), ErrorVariant::Locked);
  EXPECT_EQ(second.error().message(), "the library is open in another process");
  EXPECT_EQ(read_bytes(tmp / "library.lock"), "keep me");  // never truncated
  first = LibraryError::invalid("closed");  // drops the first library and its lock
  EXPECT_TRUE(open_at(tmp.path()).ok());
}

TEST(LibraryOpenTest, LibraryInfoProblemsStopTheOpen) {
  TempFolder tmp;
  // The text is 20 characters long, so column 20 is its closing brace, the point where the parser
  // knows that libraryId is absent.
  write_bytes(tmp / "library.json", "{\"schemaVersion\": 1}");
  auto r = open_at(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "record is damaged: library.json: missing field `libraryId` at line 1 column 20");

  // A newer schema in library.json refuses the whole library. A single record with a newer schema
  // is merely listed as damaged, and the open goes on.
  write_bytes(tmp / "library.json", library_info_json(LibraryInfo{2, "x", 1}));
  auto newer = open_at(tmp.path());
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().message(), "invalid request: this library was written by a newer version (schema 2)");

  // The failed opens released their lock.
  write_bytes(tmp / "library.json", library_info_json(LibraryInfo{0, "old", 1}));
  // Schema 0 is accepted, and the id is taken as stored: "old" is not a UUID, yet it comes back
  // unchanged.
  auto old = open_at(tmp.path());
  ASSERT_TRUE(old.ok());
  EXPECT_EQ((*old)->info.libraryId, "old");
}

TEST(LibraryOpenTest, DamagedFilesAreListedWithTheirReasons) {
  TempFolder tmp;
  const auto assets = tmp / "assets";
  const std::string good = asset_manifest_json(asset_with_id(kA));
  std::string flipped = good;
  // In `"kind":` the colon is at offset 6, so this swaps the colon for a semicolon and leaves the
  // rest of the manifest intact.
  flipped[flipped.find("\"kind\":") + 6] = ';';
  std::string dup = good;
  // Position 1 is just after the opening brace, so the object now has two `id` fields with
  // different values. The reader must refuse this rather than let one of them win.
  dup.insert(1, "\"id\": \"" + kB + "\",");

  struct Case {
    std::string label;
    std::string id;
    std::string content;
    std::string reason_start;
  };
  // File names sort in the order of the ids, which is the order of the list.
  const std::vector<Case> cases = {
      {"truncated", "10000000-0000-4000-8000-000000000000", good.substr(0, good.size() / 2), "EOF while parsing"},
      {"flipped byte", "20000000-0000-4000-8000-000000000000", flipped, "expected `:` at line 4 column"},
      {"empty", "30000000-0000-4000-8000-000000000000", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "40000000-0000-4000-8000-000000000000", "\xEF\xBB\xBF" + good,
       "expected value at line 1 column 1"},
      {"duplicate key", "50000000-0000-4000-8000-000000000000", dup, "duplicate field `id`"},
      {"wrong id", "60000000-0000-4000-8000-000000000000", good,
       "record id " + kA + " does not match the file name"},
  };
  // The case ids are used only as file names. The contents come from the manifest for kA, which is
  // why the intact one under "wrong id" fails on the mismatch.
  for (const auto& c : cases) write_bytes(assets / (c.id + ".json"), c.content);
  // Schema 2 is listed under its id; schema 0 loads.
  const std::string v2 = "70000000-0000-4000-8000-000000000000";
  // This record is well formed and its id matches its name, so the schema number is the sole
  // reason for listing it.
  write_bytes(assets / (v2 + ".json"), asset_manifest_json(asset_with_id(v2, 2)));
  write_bytes(assets / (kA + ".json"), good);
  write_bytes(assets / (kC + ".json"), asset_manifest_json(asset_with_id(kC, 0)));
  // Names that are not record ids.
  write_bytes(assets / "x.json", good);
  // Same id as kA but in capitals, which is not the canonical form, so the file is listed although
  // its JSON is valid.
  write_bytes(assets / (std::string("AAAAAAAA-0000-4000-8000-000000000001") + ".json"), good);
  // The content carries the id kB and would load from kB.json. Only the doubled extension makes
  // the name unacceptable.
  write_bytes(assets / (kB + ".json.json"), asset_manifest_json(asset_with_id(kB)));

  auto lib = open_at(tmp.path());
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  const auto& L = **lib;
  EXPECT_EQ(L.assets.size(), 2u);
  EXPECT_TRUE(L.assets.count(kA));
  ASSERT_TRUE(L.assets.count(kC));
  EXPECT_EQ(L.assets.at(kC).schemaVersion, 0u);

  // The expected order is the byte order of the file names: digits come first, then the capital A,
  // then `b`, then `x`.
  std::vector<std::string> expected_names;
  std::vector<std::string> expected_reasons;
  for (const auto& c : cases) {
    expected_names.push_back("assets/" + c.id + ".json");
    expected_reasons.push_back(c.reason_start);
  }
  expected_names.push_back("assets/" + v2 + ".json");
  expected_reasons.push_back("written by a newer version (schema 2)");
  expected_names.push_back("assets/AAAAAAAA-0000-4000-8000-000000000001.json");
  expected_reasons.push_back("the file name is not a record id");
  expected_names.push_back("assets/" + kB + ".json.json");
  expected_reasons.push_back("the file name is not a record id");
  expected_names.push_back("assets/x.json");
  expected_reasons.push_back("the file name is not a record id");

  // `damaged` holds the names alone and `damagedFiles` pairs them with reasons. Both must have the
  // same length and order, and the open report repeats the same names.
  EXPECT_EQ(L.damaged, expected_names);
  ASSERT_EQ(L.damagedFiles.size(), expected_names.size());
  for (std::size_t i = 0; i < expected_names.size(); ++i) {
    SCOPED_TRACE(expected_names[i]);
    EXPECT_EQ(L.damagedFiles[i].name, expected_names[i]);
    // Only the start is compared, because parser messages may go on with a line and column.
    EXPECT_TRUE(L.damagedFiles[i].reason.starts_with(expected_reasons[i])) << L.damagedFiles[i].reason;
  }
  EXPECT_EQ(L.openReport.corrupt, expected_names);
  // Damaged files stay on disk untouched.
  EXPECT_EQ(read_bytes(assets / (cases[0].id + ".json")), cases[0].content);
}

TEST(LibraryOpenTest, UnreadableFileIsDamaged) {
  TempFolder tmp;
  // Mode bits do not stop root from reading a file, so the body runs without privileges. The
  // temporary folder is passed along because the body works inside it.
  kestrine::test_support::as_unprivileged(
      [&] {
        const auto file = tmp / "devices" / (kA + ".json");
        // The record itself is valid, which leaves the missing read permission as the only
        // possible cause of damage.
        write_bytes(file, device_instance_json(device_with_id(kA)));
        ::chmod(file.c_str(), 0);
        auto lib = open_at(tmp.path());
        ASSERT_TRUE(lib.ok());
        ASSERT_EQ((*lib)->damagedFiles.size(), 1u);
        EXPECT_EQ((*lib)->damagedFiles[0].name, "devices/" + kA + ".json");
        EXPECT_TRUE((*lib)->damagedFiles[0].reason.starts_with("cannot be read: io: Permission denied"))
            << (*lib)->damagedFiles[0].reason;
      },
      {tmp.path()});
}

TEST(LibraryOpenTest, DamagedListFollowsFolderOrder) {
  TempFolder tmp;
  // The files are written in the reverse of the expected order, for both folders and names, so a
  // list that merely followed creation order would fail.
  for (const char* folder : {"legacy", "devices", "journal", "recycle", "assets"}) {
    write_bytes(tmp / folder / (kB + ".json"), "{");
    write_bytes(tmp / folder / (kA + ".json"), "");
  }
  auto lib = open_at(tmp.path());
  ASSERT_TRUE(lib.ok());
  std::vector<std::string> expected;
  // The folder order is fixed and not alphabetical: recycle comes before journal and devices.
  // Within one folder the names are sorted.
  for (const char* folder : {"assets", "recycle", "journal", "devices", "legacy"}) {
    expected.push_back(std::string(folder) + "/" + kA + ".json");
    expected.push_back(std::string(folder) + "/" + kB + ".json");
  }
  EXPECT_EQ((*lib)->damaged, expected);
}

TEST(LibraryOpenTest, LeftoversAndOtherEntries) {
  TempFolder tmp;
  const auto devices = tmp / "devices";
  write_bytes(devices / (kA + ".json"), device_instance_json(device_with_id(kA)));
  write_bytes(devices / ".tmp-0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11", "half");
  write_bytes(devices / ".hidden.json", "{");
  write_bytes(devices / "notes.txt", "{");
  write_bytes(devices / "a.js", "{");
  // A folder with a valid record name must be passed over, not reported as an unreadable record.
  std::filesystem::create_directories(devices / (kB + ".json"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A loader
  // that opened the entry before checking its type would hang the test.
  ASSERT_EQ(::mkfifo((devices / (kC + ".json")).c_str(), 0600), 0);
  // The link points at a valid record whose id is kA, not dddddddd. Following it would therefore
  // add a mismatch to the damaged list, which must stay empty.
  std::filesystem::create_symlink(devices / (kA + ".json"), devices / ("dddddddd-0000-4000-8000-000000000004.json"));

  auto lib = open_at(tmp.path());  // must not block on the FIFO
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  EXPECT_EQ((*lib)->devices.size(), 1u);
  EXPECT_TRUE((*lib)->devices.count(kA));
  EXPECT_TRUE((*lib)->damaged.empty());
  // Opening clears away the `.tmp-` file with its UUID suffix, while other hidden or foreign files
  // are left where they are.
  EXPECT_FALSE(std::filesystem::exists(devices / ".tmp-0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11"));
  EXPECT_TRUE(std::filesystem::exists(devices / ".hidden.json"));
  EXPECT_TRUE(std::filesystem::exists(devices / "notes.txt"));
}

TEST(LibraryOpenTest, LoadsEveryRecordKind) {
  TempFolder tmp;
  {
    // The first open is needed to create the folders that the write calls below store into. Its
    // scope ends before the second open so that the lock is free.
    auto lib = open_at(tmp.path());
    ASSERT_TRUE(lib.ok());
    Library& L = **lib;
    ASSERT_TRUE(write_asset(L, asset_with_id(kA)).ok());
    // The records refer to one another: the bin entry holds asset kB, and the journal operation
    // names both kB and that entry.
    auto entry = new_recycle_entry(*L.clock, "po32.kit", "Kit", asset_with_id(kB));
    ASSERT_TRUE(write_recycle_entry(L, entry).ok());
    auto op = new_op(*L.clock, OpKind::DeleteToBin, kB, entry.id);
    ASSERT_TRUE(write_op(L, op).ok());
    ASSERT_TRUE(write_device(L, device_with_id(kC)).ok());
    ASSERT_TRUE(write_legacy_marker(L, "old:1", entry.id).ok());
  }
  auto lib = open_at(tmp.path());
  ASSERT_TRUE(lib.ok());
  const Library& L = **lib;
  EXPECT_EQ(L.assets.size(), 1u);
  EXPECT_EQ(L.recycle.size(), 1u);
  EXPECT_EQ(L.journal.size(), 1u);
  EXPECT_EQ(L.devices.size(), 1u);
  EXPECT_EQ(L.legacy.size(), 1u);
  EXPECT_TRUE(L.damaged.empty());
  // The content of a bin entry is a variant, and std::get throws if the entry was read back as
  // another kind of content.
  EXPECT_EQ(std::get<AssetManifest>(L.recycle.begin()->second.content).id, kB);
}

// One record folder that cannot be created makes the whole open fail with an I/O error, unlike a
// damaged record, which is only listed. The failure must also give up the lock, or the retry would
// be refused.
TEST(LibraryOpenTest, AMissingRecordFolderFailsTheOpen) {
  TempFolder tmp;
  // A file where the folder should be: creating the folder fails.
  write_bytes(tmp / "journal", "x");
  auto r = open_at(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant(), ErrorVariant::Io);
  // The lock went with the failed open.
  std::filesystem::remove(tmp / "journal");
  EXPECT_TRUE(open_at(tmp.path()).ok());
}

TEST(LibraryOpenTest, LoaderFailsWhenItsFolderCannotBeListed) {
  TempFolder tmp;
  // This Library is filled in by hand and has no `assets` folder on disk. The loader must report
  // ENOENT and not take the missing folder for an empty one.
  Library lib;
  lib.root = tmp.path();
  lib.clock = std::make_shared<ManualClock>(0);
  auto r = load_assets(lib);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_error(), ENOENT);
}
