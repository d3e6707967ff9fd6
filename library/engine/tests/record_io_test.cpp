/*
 * Runs the record writers against real files in temporary folders and checks three things
 * together: the bytes on disk, the library's in-memory maps and the errors returned. A library is
 * put together by hand with a fixed clock, so stamped times can be compared exactly. The
 * lower-level tests call the file writers directly and force failures with folders standing where
 * files should go. The later tests need no disk: they pin the rules for new entries, ops and
 * devices, name checks and clock arithmetic.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "lib_test_support.h"
#include "library/json_reader.h"
#include "library/paths_names.h"
#include "library/record_io.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

std::shared_ptr<ManualClock> clock_at(std::uint64_t t) { return std::make_shared<ManualClock>(t); }

// Sets only the root and the clock; nothing is loaded from disk. The time 1000 is what the legacy
// marker test later expects as importedAt.
Library bare_library(const std::filesystem::path& root) {
  Library lib;
  lib.root = root;
  lib.clock = clock_at(1000);
  return lib;
}

// Looks only at the folder's direct entries. A missing folder counts as 0, because
// directory_iterator would throw on it. If the writer's temporary prefix changes, change it here
// too, or the zero checks prove nothing.
int count_tmp(const std::filesystem::path& folder) {
  int n = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".tmp-")) ++n;
  return n;
}

// Leaves the serial, identity and times at their defaults. The id is not checked here, so a test
// can hand a malformed one to the writer.
DeviceInstance a_device(const std::string& id, const std::string& name) {
  DeviceInstance d;
  d.id = id;
  d.familyId = "po";
  d.modelId = "po-32";
  d.name = name;
  return d;
}

}  // namespace

TEST(RecordIoTest, RecordFileNamesNeedCanonicalIds) {
  const std::string canonical = "0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11";
  EXPECT_EQ(*record_file_name(canonical), canonical + ".json");
  // The rule is about the form of the text, not UUID version digits: a value made only of f digits
  // passes.
  EXPECT_TRUE(record_file_name("ffffffff-ffff-ffff-ffff-ffffffffffff").ok());
  // The first four spell the canonical id above in other ways. Accepting them would let one record
  // live under several file names. The path shows that an id cannot lead out of the record folder.
  const std::string refused[] = {
      "0B7E0A52-3C1D-4F4E-9A6B-2D1F0C9E8A11",
      "{0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11}",
      "urn:uuid:0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11",
      "0b7e0a523c1d4f4e9a6b2d1f0c9e8a11",
      "../../etc/passwd",
      "",
  };
  for (const auto& id : refused) {
    auto r = record_file_name(id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error().message(), "record is damaged: record id " + id + " is not a UUID");
  }
}

TEST(RecordIoTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempFolder tmp;
  // Neither level exists yet, so the write has to create both.
  auto folder = tmp / "deep/records";
  ASSERT_TRUE(write_record_file(folder, "a.json", "{\"v\": 1}").ok());
  EXPECT_EQ(read_bytes(folder / "a.json"), "{\"v\": 1}");
  // The new text is shorter than the old one, 2 bytes after 8, so overwriting in place without
  // truncating would leave a visible tail.
  ASSERT_TRUE(write_record_file(folder, "a.json", "{}", Durability::Flush).ok());
  EXPECT_EQ(read_bytes(folder / "a.json"), "{}");
  EXPECT_EQ(count_tmp(folder), 0);
}

// The record a write replaces is held open through the rename and closed later: none of
// them may stay open.
TEST(RecordIoTest, ReplacedRecordsAreAllLetGo) {
  TempFolder tmp;
  // Linux lists one entry per open descriptor here. The iterator's own descriptor is included in
  // each count, so it cancels out when two counts are compared.
  auto open_count = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  // This write replaces nothing. It puts a target in place, so that each of the 200 writes counted
  // below replaces a record.
  ASSERT_TRUE(write_record_file(tmp.path(), "a.json", "{}").ok());
  const auto before = open_count();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write_record_file(tmp.path(), "a.json", std::to_string(i)).ok());
  EXPECT_EQ(read_bytes(tmp / "a.json"), "199");
  // Closed on another thread: wait for it, up to a bound far beyond any loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_count() > before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only growth means a leak, so a count below the baseline passes. One descriptor kept per write
  // would leave the count 200 too high.
  EXPECT_LE(open_count(), before);
}

TEST(RecordIoTest, FailedMoveKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempFolder tmp;
  // A folder in the target's place makes the rename fail.
  std::filesystem::create_directories(tmp / "f" / "a.json" / "inner");
  auto s = write_record_file(tmp / "f", "a.json", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().variant(), ErrorVariant::Io);
  // The nested folder shows that the target kept its contents and not just its name.
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "f" / "a.json" / "inner"));
  EXPECT_EQ(count_tmp(tmp / "f"), 0);
}

TEST(RecordIoTest, StepsGoInPlaceInOrderAndAnEndedOwnerWritesNoMore) {
  TempFolder tmp;
  const auto a = tmp / "a";
  const auto b = tmp / "b";
  // Owner 0's step-0 target is a folder, so its rename fails; owner 2 is refused by the gate.
  std::filesystem::create_directories(a / "0.json" / "inner");
  // The first index is the step and the second the owner, so writes with the same i in both steps
  // belong together. The statuses in st use the same two indexes.
  std::vector<RecordStep> steps(2);
  for (int i = 0; i < 3; ++i) {
    steps[0].writes.push_back({a, std::to_string(i) + ".json", "first " + std::to_string(i)});
    steps[1].writes.push_back({b, std::to_string(i) + ".json", "second " + std::to_string(i)});
  }
  steps[0].flush = false;
  std::vector<std::pair<std::size_t, std::size_t>> asked;
  // The callback is the gate: it gets the step and the owner, and returning false stops that
  // owner's record from going in place.
  auto st = write_record_steps(steps, [&](std::size_t s, std::size_t i) {
    asked.emplace_back(s, i);
    // Every step-0 record is in place before the first step-1 one.
    EXPECT_EQ(read_bytes(a / "1.json"), "first 1");
    EXPECT_EQ(read_bytes(a / "2.json"), "first 2");
    // The gate runs before the owner's own rename, so its second record cannot be there yet.
    if (i == 1) {
      EXPECT_FALSE(std::filesystem::exists(b / "1.json"));
    }
    return i != 2;
  });
  // The gate is not asked about step 0, nor about owner 0, whose first write had already failed.
  EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {1, 2}}));
  EXPECT_FALSE(st[0][0].ok());
  // A record skipped because its owner failed earlier still reports an error, so the caller cannot
  // take it for written.
  EXPECT_FALSE(st[1][0].ok());
  EXPECT_TRUE(st[0][1].ok() && st[1][1].ok() && st[0][2].ok());
  // The refused owner keeps its successful first status; only the step the gate turned down is
  // marked as failed.
  EXPECT_FALSE(st[1][2].ok());
  EXPECT_EQ(read_bytes(b / "1.json"), "second 1");
  EXPECT_FALSE(std::filesystem::exists(b / "0.json"));
  EXPECT_FALSE(std::filesystem::exists(b / "2.json"));
  EXPECT_EQ(count_tmp(a) + count_tmp(b), 0);
}

// Folders named to the write are flushed before any record goes in place: records that
// point at files in them (an asset's objects) never reach the disk ahead of those files'
// names. A folder that cannot be flushed keeps every record out.
TEST(RecordIoTest, FoldersNamedToTheWriteComeBeforeAnyRecord) {
  TempFolder tmp;
  const auto a = tmp / "a";
  std::filesystem::create_directories(tmp / "objects" / "ab");
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> folders;
    bool placed;
  };
  const std::vector<Case> cases = {
      {"none", {}, true},
      {"folders that are there", {tmp / "objects" / "ab", tmp / "objects"}, true},
      {"one that is missing", {tmp / "objects" / "ab", tmp / "objects" / "cd"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the records of the previous case, which would otherwise satisfy the existence checks.
    std::filesystem::remove_all(a);
    std::vector<RecordStep> steps(2);
    for (int i = 0; i < 3; ++i) {
      steps[0].writes.push_back({a, std::to_string(i) + ".json", "first"});
      // Both steps share one folder here, so the second needs file names of its own.
      steps[1].writes.push_back({a, std::to_string(i) + ".next.json", "second"});
    }
    auto st = write_record_steps(steps, [](std::size_t, std::size_t) { return true; }, c.folders);
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(st[s][i].ok(), c.placed) << s << " " << i;
        EXPECT_EQ(std::filesystem::exists(a / steps[s].writes[i].file_name), c.placed);
        // The missing folder's error is given to the records of both steps, even though the other
        // named folder exists.
        if (!c.placed) EXPECT_EQ(st[s][i].error().os_error(), ENOENT);
      }
    }
    EXPECT_EQ(count_tmp(a), 0);
  }
}

TEST(RecordIoTest, WritersKeepTheMapInStepWithTheFiles) {
  TempFolder tmp;
  Library lib = bare_library(tmp.path());
  const std::string id = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";
  ASSERT_TRUE(write_device(lib, a_device(id, "One")).ok());
  ASSERT_TRUE(write_device(lib, a_device(id, "Two")).ok());
  ASSERT_EQ(lib.devices.size(), 1u);
  EXPECT_EQ(lib.devices.at(id).name, "Two");
  // Reads the file through the real reader, so the map and the disk are shown to agree on the
  // second name.
  auto back = read_device_instance(read_bytes(tmp / "devices" / (id + ".json")));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->name, "Two");

  // A bad id touches nothing.
  auto bad = write_device(lib, a_device("NOT-A-UUID", "x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().variant(), ErrorVariant::Corrupt);
  EXPECT_EQ(lib.devices.size(), 1u);

  // Text that is not UTF-8 could never be read back: refused before the disk.
  auto utf = write_device(lib, a_device("88888888-9999-4aaa-8bbb-cccccccccccc", "bad \xFF"));
  ASSERT_FALSE(utf.ok());
  EXPECT_EQ(utf.error().variant(), ErrorVariant::Json);
  EXPECT_FALSE(std::filesystem::exists(tmp / "devices" / "88888888-9999-4aaa-8bbb-cccccccccccc.json"));

  // A folder deleted between writes comes back.
  std::filesystem::remove_all(tmp / "devices");
  ASSERT_TRUE(write_device(lib, a_device(id, "Three")).ok());
  EXPECT_TRUE(std::filesystem::exists(tmp / "devices" / (id + ".json")));

  ASSERT_TRUE(remove_record(lib, RecordFolder::Devices, id).ok());
  EXPECT_TRUE(lib.devices.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "devices" / (id + ".json")));
  EXPECT_TRUE(remove_record(lib, RecordFolder::Devices, id).ok());  // already gone
  // Removal checks the id as writing does: a malformed one is an error and is not taken for a
  // record already gone.
  EXPECT_EQ(remove_record(lib, RecordFolder::Devices, "../x").error().variant(), ErrorVariant::Corrupt);
}

TEST(RecordIoTest, EveryWriterUsesItsFolder) {
  TempFolder tmp;
  Library lib = bare_library(tmp.path());
  // Only the id is filled in, which is enough for the writer; the other fields stay at their
  // defaults.
  AssetManifest a;
  a.id = "11111111-2222-4333-8444-555555555555";
  ASSERT_TRUE(write_asset(lib, a).ok());
  EXPECT_TRUE(std::filesystem::exists(tmp / "assets" / (a.id + ".json")));
  RecycleEntry e = new_recycle_entry(*lib.clock, "k", "n", AppItem{});
  ASSERT_TRUE(write_recycle_entry(lib, e).ok());
  EXPECT_TRUE(lib.recycle.count(e.id));
  EXPECT_TRUE(std::filesystem::exists(tmp / "recycle" / (e.id + ".json")));
  Op op = new_op(*lib.clock, OpKind::Import, a.id, std::nullopt);
  ASSERT_TRUE(write_op(lib, op).ok());
  EXPECT_TRUE(std::filesystem::exists(tmp / "journal" / (op.id + ".json")));
  // Takes the root path instead of the library, and its file sits directly in the root, not in a
  // record folder.
  ASSERT_TRUE(write_library_info(tmp.path(), LibraryInfo{1, "x", 2}).ok());
  EXPECT_EQ(read_library_info(read_bytes(tmp / "library.json"))->libraryId, "x");
}

TEST(RecordIoTest, LegacyMarkersAreWrittenOncePerKey) {
  TempFolder tmp;
  Library lib = bare_library(tmp.path());
  // The id is computed from the key, so importing the same key again leads to the same file name.
  // That is how an earlier marker is found.
  const std::string id = legacy_record_id("po32-library:abc");
  EXPECT_EQ(id, legacy_record_id("po32-library:abc"));
  EXPECT_TRUE(is_canonical_uuid(id));
  // First 32 hex digits of SHA-256("abc").
  EXPECT_EQ(legacy_record_id("abc"), "ba7816bf-8f01-cfea-4141-40de5dae2223");

  ASSERT_TRUE(write_legacy_marker(lib, "po32-library:abc", "e1").ok());
  const auto file = tmp / "legacy" / (id + ".json");
  const std::string first = read_bytes(file);
  EXPECT_EQ(lib.legacy.at(id).importedAt, 1000u);
  EXPECT_EQ(lib.legacy.at(id).entryId, "e1");
  // The second call succeeds but changes nothing: the first marker stays in both the file and the
  // map, and "e2" is dropped.
  ASSERT_TRUE(write_legacy_marker(lib, "po32-library:abc", "e2").ok());
  EXPECT_EQ(read_bytes(file), first);
  EXPECT_EQ(lib.legacy.at(id).entryId, "e1");
}

TEST(RecordIoTest, ReadRegularFileRefusesFifosWithoutWaiting) {
  TempFolder tmp;
  // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((tmp / "p.json").c_str(), 0600), 0);
  auto r = read_regular_file(tmp / "p.json");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant(), ErrorVariant::Io);
  write_bytes(tmp / "f.json", "abc");
  EXPECT_EQ(*read_regular_file(tmp / "f.json"), "abc");
  std::filesystem::create_symlink(tmp / "f.json", tmp / "l.json");
  // The link is refused although the file behind it was read without trouble just above.
  EXPECT_FALSE(read_regular_file(tmp / "l.json").ok());
}

TEST(RecordHelpersTest, ConstructorsAndSmallRules) {
  // The clock stands 5 ms below the largest value, so adding the bin's lifetime would overflow.
  // The expiry must stop at the maximum; wrapping round would make a new entry look long expired.
  ManualClock clock(std::numeric_limits<std::uint64_t>::max() - 5);
  auto e = new_recycle_entry(clock, "k", "n", AppItem{});
  EXPECT_EQ(e.expiresAt, std::numeric_limits<std::uint64_t>::max());
  // 2592001000 - 1000 = 2592000000 ms, which is 30 days.
  EXPECT_EQ(bin_expiry(1000), 2592001000u);
  EXPECT_FALSE(e.pinned);
  EXPECT_EQ(e.useGeneration, 0u);
  EXPECT_TRUE(is_canonical_uuid(e.id));

  clock.set(77);
  // A new op already has one history item, stamped with the same time as createdAt, so its history
  // starts with Planned.
  Op op = new_op(clock, OpKind::BinDelete, std::nullopt, std::string("e"));
  EXPECT_EQ(op.state, OpState::Planned);
  ASSERT_EQ(op.history.size(), 1u);
  EXPECT_EQ(op.history[0], (OpTransition{OpState::Planned, 77}));
  EXPECT_EQ(op.createdAt, 77u);
  EXPECT_TRUE(op.detail.is_null());

  auto d = new_device_instance(clock, "po", "po-32", "Tonic", std::nullopt, DeviceIdentity::Verified);
  EXPECT_EQ(d.createdAt, d.lastSeenAt);
  EXPECT_EQ(d.schemaVersion, 1u);
  EXPECT_FALSE(device_has_serial(d, "po", ""));
  d.serial = "S1";
  EXPECT_TRUE(device_has_serial(d, "po", "S1"));
  // A serial counts only together with its family; the same text in another family is a different
  // device.
  EXPECT_FALSE(device_has_serial(d, "other", "S1"));

  EXPECT_TRUE(is_settled(OpState::Committed));
  EXPECT_TRUE(is_settled(OpState::Interrupted));
  // An op that needs recovery still has work open, so it must not be treated as finished.
  EXPECT_FALSE(is_settled(OpState::RecoveryRequired));
  EXPECT_TRUE(is_local_kind(OpKind::AppRestore));
  EXPECT_FALSE(is_local_kind(OpKind::DevicePull));
}

TEST(RecordHelpersTest, DetailIdListsAndDeviceNames) {
  Op op;
  // Covers a list with a stray number and a key that holds no list. The number is skipped and the
  // strings around it are kept; the non-list gives an empty result.
  op.detail = JsonValue::parse(R"({"entryIds": ["a", 3, "b"], "objects": "x"})");
  EXPECT_EQ(detail_id_list(op, "entryIds"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(detail_id_list(op, "objects").empty());
  EXPECT_TRUE(detail_id_list(op, "missing").empty());
  op.detail = nullptr;
  EXPECT_TRUE(detail_id_list(op, "entryIds").empty());

  EXPECT_EQ(*validate_device_name("name", "  Tonic  "), "Tonic");
  // C2 A0 is a no-break space: trimmed at the end, kept in the middle. The literals are split
  // before B because B is a hex digit and would be read as part of the \xA0 escape.
  EXPECT_EQ(*validate_device_name("name", "A\xC2\xA0" "B\xC2\xA0"), "A\xC2\xA0" "B");
  // Spaces alone are empty once trimmed, and 0x7f (DEL) counts as a control character although it
  // lies above the 0x00-0x1f range.
  for (const char* bad : {"   ", "a\tb", "", "x\x7f"}) {
    auto r = validate_device_name("name", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "invalid request: name is empty or has a control character");
  }
  EXPECT_EQ(validate_device_name("familyId", "").error().message(),
            "invalid request: familyId is empty or has a control character");
}

TEST(ClockTest, SystemClockConversions) {
  // Ticks are 100 ns, so 10000 make a millisecond. Times before 1970 give 0 instead of wrapping,
  // and fractions are cut: 19999 ticks past the offset is 1.9999 ms, which gives 1.
  EXPECT_EQ(SystemClock::ms_from_1601_ticks(0), 0u);
  EXPECT_EQ(SystemClock::ms_from_1601_ticks(116444736000000000ULL - 1), 0u);
  EXPECT_EQ(SystemClock::ms_from_1601_ticks(116444736000000000ULL + 19999), 1u);
  EXPECT_EQ(SystemClock::ms_from_unix(-5, 0), 0u);
  // 2 s is 2000 ms and 999999999 ns adds 999 whole ms, giving 2999 without rounding up.
  EXPECT_EQ(SystemClock::ms_from_unix(2, 999999999), 2999u);
  SystemClock c;
  // A bound of this size also catches a clock that returns seconds, which would be about a
  // thousand times smaller.
  EXPECT_GT(c.now_ms(), 1600000000000ULL);
}
