// Golden bytes of every record file, and the strict reading rules.
#include <gtest/gtest.h>

#include <limits>

#include "lib_test_support.h"
#include "library/json_reader.h"
#include "library/json_writer.h"

using namespace kestrine::library;
using namespace kestrine::library::testing;

namespace {

// One hash serves every member and object in the fixtures; the readers and writers only carry it
// as text.
const std::string kH0 = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Far above 2^53, so a number that passed through a double on its way in or out would come back
// changed.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Also the content of library_entry, so a change here alters both asset_minimal.json and
// recycle_library.json.
AssetManifest minimal_asset() {
  AssetManifest a;
  a.id = "11111111-2222-4333-8444-555555555555";
  a.kind = "po33.sound";
  a.provenance.method = ProvenanceMethod::Restored;
  a.provenance.deviceInstanceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  return a;
}

AssetManifest full_asset() {
  AssetManifest a;
  a.id = "0b7e0a52-3c1d-4f4e-9a6b-2d1f0c9e8a11";
  a.kind = "po32.kit";
  // Each character tests an escaping rule: the quote, newline, backslash and tab, two control
  // characters without a short escape, a two-byte UTF-8 letter, and a slash.
  a.name = "Kit \"A\"\n\\\t\x1f\x01\xC3\xA9/";
  // The byte sizes are the two ends of the u64 range.
  a.members = {{"kit.json", kH0, 0, "patch"}, {"sub/take.wav", kH0, kMax, "audio"}};
  // Keys given out of order are written sorted.
  a.metadata = JsonValue::object();
  a.metadata["c"] = JsonValue::object({{"x", true}});
  a.metadata["b"] = nullptr;
  // Mixes an unsigned, a negative and a fractional number, since free JSON has to keep each
  // number's kind.
  a.metadata["a"] = JsonValue::array({1, -2, 2.5, JsonValue::object()});
  a.tags = {"kick", "Drums"};
  a.completeness = Completeness::Partial;
  // Filled by position: neighbouring members of the same type can swap places without a compile
  // error, and then only the golden file shows it.
  a.provenance = {ProvenanceMethod::Imported, kMax, "kestrine", "1.4.2", std::nullopt, "kick.wav"};
  a.createdAt = 1700000000000;
  a.updatedAt = 1700000000001;
  return a;
}

RecycleEntry library_entry() {
  RecycleEntry e;
  e.id = "22222222-3333-4444-8555-666666666666";
  e.kind = "po33.sound";
  e.name = "Snare";
  e.deletedAt = 1000;
  e.expiresAt = bin_expiry(1000);
  // The type of the value stored here decides the entry's "type" key and which content key goes
  // with it. The two builders below do the same with a capture and an app item.
  e.content = minimal_asset();
  return e;
}

RecycleEntry capture_entry() {
  RecycleEntry e;
  e.id = "33333333-4444-4555-8666-777777777777";
  e.kind = "po33.backup";
  e.name = "Backup";
  // Only 615 below the u64 maximum, so bin_expiry on the next line runs into its upper limit and
  // returns the maximum.
  e.deletedAt = 18446744073709551000ULL;
  e.expiresAt = bin_expiry(e.deletedAt);
  e.importExpiresAt = 5;
  e.pinned = true;
  e.useGeneration = 7;
  e.legacyKey = "old/1";
  DeviceCapture c;
  // Not a UUID: the record readers take ids as plain text, and the canonical form is checked where
  // a file name is made from one.
  c.deviceInstanceId = "unassigned";
  c.members = {{"backup.bin", kH0, 0, "backup"}};
  c.metadata = JsonValue::object({{"slots", 16}});
  c.completeness = Completeness::Unknown;
  e.content = c;
  return e;
}

// Sets only the origin of the item, so the golden file also pins what its other fields look like
// at their defaults.
RecycleEntry app_item_entry() {
  RecycleEntry e;
  e.id = "44444444-5555-4666-8777-888888888888";
  e.kind = "po32.pattern";
  e.name = "Beat";
  e.deletedAt = 1;
  e.expiresAt = bin_expiry(1);
  AppItem i;
  i.origin = {"po32-library", "rec-1"};
  e.content = i;
  return e;
}

// Fills the optional fields that minimal_op leaves out, so the two golden files show an op with
// and without them.
Op full_op() {
  Op o;
  o.id = "55555555-6666-4777-8888-999999999999";
  o.kind = OpKind::DeviceRestore;
  o.state = OpState::RecoveryRequired;
  o.destructive = true;
  o.assetId = "11111111-2222-4333-8444-555555555555";
  o.entryId = "33333333-4444-4555-8666-777777777777";
  o.entryGeneration = 8;
  o.recoveryEntryId = o.entryId;
  o.deviceInstanceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  // Only one half of the target is given, which shows that its parts are optional separately.
  o.target = RestoreTarget{std::nullopt, "A1"};
  o.objects = {kH0};
  o.moves = {{0, "/home/u/a.wav", kH0, 0}};
  o.detail = JsonValue::object({{"objects", JsonValue::array()}, {"entryIds", JsonValue::array({"x"})}});
  o.error = "device went away";
  o.history = {{OpState::Planned, 10}, {OpState::RecoveryRequired, 20}};
  o.createdAt = 10;
  o.updatedAt = 20;
  return o;
}

// Kind and state are not set, so op_minimal.json also pins the defaults of Op; changing one of
// them breaks that file.
Op minimal_op() {
  Op o;
  o.id = "66666666-7777-4888-8999-aaaaaaaaaaaa";
  o.history = {{OpState::Planned, 5}};
  o.createdAt = o.updatedAt = 5;
  return o;
}

// One device has a serial, the other holds nullopt. The two must stay distinct through writing and
// reading.
DeviceInstance device(bool empty_serial) {
  DeviceInstance d;
  if (empty_serial) {
    d = {1, "88888888-9999-4aaa-8bbb-cccccccccccc", "po", "po-32", "Tonic", "", DeviceIdentity::Verified, 1, 2};
  } else {
    d = {1, "77777777-8888-4999-8aaa-bbbbbbbbbbbb", "po", "po-33", "K.O!", std::nullopt, DeviceIdentity::UserBound,
         3, 3};
  }
  return d;
}

// Checks both directions for one record type: writing the record must give the file's exact bytes,
// and reading those bytes must give an equal record. To add a record type, pass its writer and
// reader; R is deduced from them.
template <class R>
void check_golden(const std::string& file, const R& record, std::string (*write)(const R&, JsonLayout),
                  Result<R> (*read)(std::string_view)) {
  SCOPED_TRACE(file);
  const std::string expected = read_bytes(golden(file));
  // Stops before back() below, which is undefined on an empty string. ASSERT leaves only this
  // function, so the test goes on with its other files.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(write(record, JsonLayout::Pretty), expected);
  auto back = read(expected);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, record);
  // Writing the record that was read catches differences that equality lets through: in free JSON
  // the numbers 1 and 1.0 compare equal but are written differently.
  EXPECT_EQ(write(*back, JsonLayout::Pretty), expected);
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(expected.back(), '}');
}

// Turns a successful read into a fixed text, so success and failure can both be checked by
// comparing strings.
std::string json_error(const Result<AssetManifest>& r) { return r.ok() ? "(read)" : r.error().text(); }

}  // namespace

TEST(RecordJsonTest, GoldenBytesOfEveryRecord) {
  check_golden("asset_full.json", full_asset(), asset_manifest_json, read_asset_manifest);
  check_golden("asset_minimal.json", minimal_asset(), asset_manifest_json, read_asset_manifest);
  check_golden("recycle_library.json", library_entry(), recycle_entry_json, read_recycle_entry);
  check_golden("recycle_capture.json", capture_entry(), recycle_entry_json, read_recycle_entry);
  check_golden("recycle_app_item.json", app_item_entry(), recycle_entry_json, read_recycle_entry);
  check_golden("op_full.json", full_op(), op_json, read_op);
  check_golden("op_minimal.json", minimal_op(), op_json, read_op);
  check_golden("device_no_serial.json", device(false), device_instance_json, read_device_instance);
  check_golden("device_empty_serial.json", device(true), device_instance_json, read_device_instance);
  check_golden("legacy_marker.json",
               LegacyMarker{1, "99999999-aaaa-4bbb-8ccc-dddddddddddd", "po32-library:abc",
                            "22222222-3333-4444-8555-666666666666", 42},
               legacy_marker_json, read_legacy_marker);
  check_golden("library_info.json", LibraryInfo{1, "0f0e0d0c-0b0a-4908-8706-050403020100", 1700000000000},
               library_info_json, read_library_info);
}

TEST(RecordJsonTest, CompactLayoutHasNoWhiteSpace) {
  // Record keys come in declared order, not sorted, and the text holds no space or line break
  // between tokens.
  EXPECT_EQ(device_instance_json(device(true), JsonLayout::Compact),
            "{\"schemaVersion\":1,\"id\":\"88888888-9999-4aaa-8bbb-cccccccccccc\",\"familyId\":\"po\","
            "\"modelId\":\"po-32\",\"name\":\"Tonic\",\"serial\":\"\",\"identity\":\"verified\",\"createdAt\":1,"
            "\"lastSeenAt\":2}");
  // Free values are sorted by key instead, so "a" moves ahead of "b". The .0 stays, as without it
  // the number would be read back as an integer.
  EXPECT_EQ(json_value_text(JsonValue::parse(R"({"b":[1,{}],"a":2.0})")), "{\"a\":2.0,\"b\":[1,{}]}");
}

TEST(RecordJsonTest, FreeValuesAreKeySortedAndKeepNumberKinds) {
  // The value of c is 2^64, one more than a u64 can hold, so it is kept as a double.
  auto v = read_json_value(R"({"b": 1, "a": -3, "a": 4, "c": 18446744073709551616, "d": 1.5e300, "e": 2.0})");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE((*v)["a"].is_number_unsigned());  // the last repeat wins
  EXPECT_EQ((*v)["a"].get<std::uint64_t>(), 4u);
  EXPECT_TRUE((*v)["c"].is_number_float());
  EXPECT_EQ(json_value_text(*v, JsonLayout::Compact),
            "{\"a\":4,\"b\":1,\"c\":18446744073709551616.0,\"d\":1.5e+300,\"e\":2.0}");
  // The first number is the lowest a signed 64-bit integer can hold; the next one down no longer
  // fits and becomes a double.
  auto neg = read_json_value("[-9223372036854775808, -9223372036854775809]");
  ASSERT_TRUE(neg.ok());
  EXPECT_TRUE((*neg)[0].is_number_integer());
  EXPECT_TRUE((*neg)[1].is_number_float());
  // A number too large for a double refuses the value rather than turning into null.
  auto huge = read_json_value("[1e400]");
  ASSERT_FALSE(huge.ok());
  // The column is that of the number's last digit: the bracket is column 1 and 1e400 fills columns
  // 2 to 6.
  EXPECT_EQ(huge.error().text(), "number out of range at line 1 column 6");
  EXPECT_FALSE(read_json_value("[-123456789e999]").ok());
  // Too small is treated differently from too large: the value becomes 0.0 and the read succeeds.
  // Negative zero keeps its sign.
  auto tiny = read_json_value("[1e-400, -0.0]");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(json_value_text(*tiny), "[0.0,-0.0]");
  // NaN has no JSON form. One that exists only in memory is written as null.
  JsonValue nan = JsonValue::array({std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(json_value_text(nan), "[null]");
}

TEST(RecordJsonTest, WriterRefusesInvalidUtf8) {
  RecordWriter w;
  w.begin_object();
  w.key("name");
  // The writer takes the bad text without reporting it at once. The fault is remembered, so asking
  // ok() once after the last call is enough.
  w.string_value("bad \xFF");
  w.end_object();
  EXPECT_FALSE(w.ok());
}

TEST(RecordJsonTest, ReadingDefaultsAndOptionalNulls) {
  // Keys are out of order, tags and completeness are missing, an optional field is null and there
  // are unknown keys; the read must still succeed.
  auto a = read_asset_manifest(R"({
    "updatedAt": 2, "createdAt": 1,
    "provenance": {"method": "created", "at": 0, "appId": "a", "appVersion": "1", "deviceInstanceId": null, "x": [1]},
    "members": [], "name": "n", "kind": "k", "id": "i", "schemaVersion": 2, "unknown": {"deep": [1, {"a": 2}]},
    "metadata": null
  })");
  ASSERT_TRUE(a.ok()) << a.error().message();
  // For metadata null is a value of its own and is written back. For an optional field such as
  // deviceInstanceId null means absent, and the key is left out on writing.
  EXPECT_TRUE(a->metadata.is_null());
  EXPECT_TRUE(a->tags.empty());
  EXPECT_EQ(a->completeness, Completeness::Complete);
  EXPECT_FALSE(a->provenance.deviceInstanceId);
  EXPECT_EQ(a->schemaVersion, 2u);
  // The default layout is the pretty one, so the searches below need the space after each colon.
  const std::string back = asset_manifest_json(*a);
  EXPECT_NE(back.find("\"metadata\": null"), std::string::npos);
  EXPECT_NE(back.find("\"tags\": []"), std::string::npos);
  EXPECT_NE(back.find("\"completeness\": \"complete\""), std::string::npos);
  EXPECT_EQ(back.find("deviceInstanceId"), std::string::npos);
  // Unknown keys are skipped on reading and therefore do not survive a rewrite, although the
  // higher schemaVersion does.
  EXPECT_EQ(back.find("unknown"), std::string::npos);

  auto op = read_op(R"({"schemaVersion":1,"id":"i","kind":"import","state":"planned","destructive":false,
                        "assetId":null,"history":[],"createdAt":1,"updatedAt":1})");
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_FALSE(op->assetId);
  EXPECT_TRUE(op->objects.empty());
  EXPECT_TRUE(op->detail.is_null());
  const std::string op_back = op_json(*op);
  // The writer is not uniform about empty fields: objects and detail are written even when empty,
  // while moves and unset ids are left out.
  EXPECT_NE(op_back.find("\"objects\": []"), std::string::npos);
  EXPECT_NE(op_back.find("\"detail\": null"), std::string::npos);
  EXPECT_EQ(op_back.find("moves"), std::string::npos);
  EXPECT_EQ(op_back.find("assetId"), std::string::npos);

  // Type and content stand before the entry's own keys, so the reader cannot count on knowing the
  // id first. The restoreTarget must be present but may be empty.
  auto e = read_recycle_entry(R"({"type":"device-capture","capture":{"deviceInstanceId":"unassigned",
      "restoreTarget":{},"members":[]},"schemaVersion":1,"id":"i","kind":"k","name":"n","deletedAt":1,
      "expiresAt":2,"importExpiresAt":null,"legacyKey":null})");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_FALSE(e->pinned);
  EXPECT_EQ(e->useGeneration, 0u);
  EXPECT_FALSE(e->importExpiresAt);
  const std::string e_back = recycle_entry_json(*e);
  EXPECT_NE(e_back.find("\"restoreTarget\": {}"), std::string::npos);
  EXPECT_NE(e_back.find("\"pinned\": false"), std::string::npos);
  EXPECT_EQ(e_back.find("legacyKey"), std::string::npos);

  // An app item that also carries an asset key: the key is ignored and dropped.
  auto i = read_recycle_entry(R"({"schemaVersion":1,"id":"i","kind":"k","name":"n","deletedAt":1,"expiresAt":2,
      "type":"app-item","asset":{"bogus":1},"item":{"origin":{"appStore":"s","recordId":"r"},"members":[]}})");
  ASSERT_TRUE(i.ok()) << i.error().message();
  EXPECT_EQ(recycle_entry_json(*i).find("\"asset\""), std::string::npos);

  auto d = read_device_instance(R"({"schemaVersion":1,"id":"i","familyId":"f","modelId":"m","name":"n",
      "serial":null,"identity":"unresolved","createdAt":1,"lastSeenAt":1})");
  ASSERT_TRUE(d.ok());
  // A null serial reads as no serial at all.
  EXPECT_FALSE(d->serial);
}

TEST(RecordJsonTest, RefusedRecordsNameTheFaultAndPosition) {
  // Everything a manifest needs after the version and id. Each case puts its fault before this
  // tail, so its column can be counted by hand.
  const std::string asset_tail = R"("kind":"k","name":"n","members":[],"provenance":{"method":"created","at":0,"appId":"a","appVersion":"1"},"createdAt":1,"updatedAt":1})";
  const std::string good = R"({"schemaVersion":1,"id":"i",)" + asset_tail;
  // Proves that the shared text is valid, so a refusal below comes from the fault that was put in.
  ASSERT_TRUE(read_asset_manifest(good).ok());
  struct Case {
    std::string input;
    std::string message;
  };
  // Columns start at 1 on each line and count bytes. A wrong value is reported at its last byte:
  // the text {"schemaVersion": is 17 bytes long, so the ten digits of 4294967296, one more than a
  // u32 can hold, end at column 27. The second "id" fills columns 29 to 32 and is reported at the
  // colon, 33. A missing field shows only at the closing brace, hence 19 plus the tail's length
  // for `id`.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
      {good.substr(0, 28), "EOF while parsing an object at line 1 column 28"},
      {good.substr(0, 40), "EOF while parsing a string at line 1 column 40"},
      {good + " x", "trailing characters at line 1 column " + std::to_string(good.size() + 2)},
      {good + "\n\n{}", "trailing characters at line 3 column 1"},
      {"{}", "missing field `schemaVersion` at line 1 column 2"},
      {R"({"schemaVersion":1,)" + asset_tail, "missing field `id` at line 1 column " +
                                                  std::to_string(19 + asset_tail.size())},
      {R"({"schemaVersion":1,"id":"i","id":"i",)" + asset_tail, "duplicate field `id` at line 1 column 33"},
      {R"({"schemaVersion":4294967296,"id":"i",)" + asset_tail,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":"1","id":"i",)" + asset_tail,
       "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1.0,"id":"i",)" + asset_tail,
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":-1,"id":"i",)" + asset_tail,
       "invalid type: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":1,"id":"i","tags":null,)" + asset_tail,
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"schemaVersion":1,"id":"i","completeness":"Complete",)" + asset_tail,
       "unknown variant `Complete`, expected one of `complete`, `partial`, `unknown` at line 1 column 53"},
      {R"({"schemaVersion":1 "id":"i",)" + asset_tail, "expected `,` or `}` at line 1 column 20"},
      {R"({"schemaVersion" 1,)" + asset_tail, "expected `:` at line 1 column 18"},
      {R"({schemaVersion:1})", "key must be a string at line 1 column 2"},
      {R"({"schemaVersion":1,})", "trailing comma at line 1 column 20"},
      {R"({"u":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"u":{"x":tru}})", "expected ident at line 1 column 14"},
      {R"({"u":"a)" "\x01" R"("})", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"([1])", "invalid type: sequence, expected struct AssetManifest at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Compares the whole message, so both the wording and the position are part of what the reader
    // must keep.
    EXPECT_EQ(json_error(read_asset_manifest(c.input)), c.message);
  }
}

// These checks compare only the start of each message, since inputs spread over several lines
// would make positions tedious to count. The first input lacks both id and name, and the one
// declared first is reported.
TEST(RecordJsonTest, StructuralRulesOfTheReaders) {
  // Required keys at every level, in declared order.
  EXPECT_EQ(json_error(read_asset_manifest(R"({"schemaVersion":1,"kind":"k","members":[],"createdAt":1,
      "updatedAt":1,"provenance":{"method":"created","at":0,"appId":"a","appVersion":"1"}})"))
                .substr(0, 20),
            "missing field `id` a");
  EXPECT_TRUE(json_error(read_asset_manifest(R"({"schemaVersion":1,"id":"i","kind":"k","name":"n","members":[],
      "createdAt":1,"updatedAt":1})"))
                  .starts_with("missing field `provenance`"));
  EXPECT_TRUE(json_error(read_asset_manifest(R"({"schemaVersion":1,"id":"i","kind":"k","name":"n","members":[],
      "createdAt":1,"updatedAt":1,"provenance":{"method":"created","at":0,"appId":"a"}})"))
                  .starts_with("missing field `appVersion`"));
  EXPECT_TRUE(json_error(read_asset_manifest(R"({"schemaVersion":1,"id":"i","kind":"k","name":"n",
      "members":[{"path":"p","hash":"h","role":"r","bytes":-1}],
      "createdAt":1,"updatedAt":1,"provenance":{"method":"created","at":0,"appId":"a","appVersion":"1"}})"))
                  .starts_with("invalid type: integer `-1`, expected u64"));
  // The member's size is the u64 maximum and comes before the bad method. As the error is about
  // the method, the size was accepted.
  EXPECT_TRUE(json_error(read_asset_manifest(R"({"schemaVersion":1,"id":"i","kind":"k","name":"n",
      "members":[{"path":"p","hash":"h","role":"r","bytes":18446744073709551615}],
      "createdAt":1,"updatedAt":1,"provenance":{"method":"Imported","at":0,"appId":"a","appVersion":"1"}})"))
                  .starts_with("unknown variant `Imported`"));
  // An undeclared key twice is fine; a declared one twice is not, even with equal values.
  EXPECT_EQ(json_error(read_asset_manifest(R"({"x":1,"x":2,"schemaVersion":1,"id":"i","kind":"k","name":"n",
      "members":[],"createdAt":1,"updatedAt":1,"provenance":{"method":"created","at":0,"appId":"a","appVersion":"1"}})")),
            "(read)");
  // A malformed unknown value fails the read.
  EXPECT_TRUE(json_error(read_asset_manifest(R"({"x":[1 2]})")).starts_with("expected `,` or `]`"));

  // Objects and detail may be absent, but history may not: even an op without transitions needs an
  // empty list.
  auto op_missing_history = read_op(R"({"schemaVersion":1,"id":"i","kind":"import","state":"planned",
      "destructive":false,"createdAt":1,"updatedAt":1})");
  ASSERT_FALSE(op_missing_history.ok());
  EXPECT_TRUE(op_missing_history.error().text().starts_with("missing field `history`"));
  EXPECT_TRUE(read_op(R"({"schemaVersion":1,"id":"i","kind":"import","state":"Committed","destructive":false,
      "history":[],"createdAt":1,"updatedAt":1})")
                  .error()
                  .text()
                  .starts_with("unknown variant `Committed`, expected one of `planned`, `recovery-verified`, "
                               "`writing`, `verifying`, `committed`, `interrupted`, `recovery-required`"));
  EXPECT_TRUE(read_op(R"({"schemaVersion":1,"id":"i","kind":"Import","state":"planned","destructive":false,
      "history":[],"createdAt":1,"updatedAt":1})")
                  .error()
                  .text()
                  .starts_with("unknown variant `Import`"));
  // The serial is missing here too, but it is optional, so the error names identity.
  EXPECT_TRUE(read_device_instance(R"({"schemaVersion":1,"id":"i","familyId":"f","modelId":"m","name":"n",
      "createdAt":1,"lastSeenAt":1})")
                  .error()
                  .text()
                  .starts_with("missing field `identity`"));

  // The entry's own keys without the outer braces, so each case can add its own type and content.
  const std::string own = R"("schemaVersion":1,"id":"i","kind":"k","name":"n","deletedAt":1,"expiresAt":2)";
  auto entry_error = [](const std::string& s) {
    auto r = read_recycle_entry(s);
    return r.ok() ? std::string("(read)") : r.error().text();
  };
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":"Library","asset":{}})")
                  .starts_with("unknown variant `Library`, expected one of `library`, `device-capture`, `app-item`"));
  EXPECT_TRUE(entry_error("{" + own + "}").starts_with("missing field `type`"));
  EXPECT_TRUE(entry_error(R"({"schemaVersion":1,"kind":"k","name":"n","deletedAt":1,"expiresAt":2})")
                  .starts_with("missing field `id`"));
  // The type decides which content key is required. A capture does not stand in for the asset, and
  // the error is about the key that the type calls for.
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":"library","capture":{}})").starts_with("missing field `asset`"));
  // Repeating the type is refused even though both values agree, as with other declared keys.
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":"library","type":"library","asset":{}})")
                  .starts_with("duplicate field `type`"));
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":3,"asset":{}})").starts_with("invalid type: integer `3`"));
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":"device-capture","capture":{"deviceInstanceId":"d","members":[]}})")
                  .starts_with("missing field `restoreTarget`"));
  EXPECT_TRUE(entry_error("{" + own + R"(,"type":"app-item","item":{"origin":{"appStore":"s"},"members":[]}})")
                  .starts_with("missing field `recordId`"));
  // Leaving pinned out gives false, but null is not accepted in its place, unlike for
  // importExpiresAt. The fault comes first in the text, so the incomplete item after it is not
  // what gets reported.
  EXPECT_TRUE(entry_error("{" + own + R"(,"pinned":null,"type":"app-item","item":{}})")
                  .starts_with("invalid type: null, expected a boolean"));
  EXPECT_TRUE(entry_error("[1]").starts_with("invalid type: sequence"));
}

TEST(RecordJsonTest, NestingDepthLimit) {
  // Builds a valid manifest with exactly the given depth. For 127, the record object is one level
  // and 126 nested arrays make up the rest.
  auto nested = [](int levels) {
    // The record object is level 1; `metadata` holds levels - 1 more arrays.
    std::string open(static_cast<std::size_t>(levels - 1), '['), close(static_cast<std::size_t>(levels - 1), ']');
    return R"({"schemaVersion":1,"id":"i","kind":"k","name":"n","members":[],"createdAt":1,"updatedAt":1,)"
           R"("provenance":{"method":"created","at":0,"appId":"a","appVersion":"1"},"metadata":)" +
           open + close + "}";
  };
  // 127 is the deepest level accepted and 128 the first refused, so this pair pins the limit from
  // both sides.
  EXPECT_EQ(json_error(read_asset_manifest(nested(127))), "(read)");
  EXPECT_TRUE(json_error(read_asset_manifest(nested(128))).starts_with("recursion limit exceeded"));
  // Depth like this could exhaust the stack of a recursive reader; the limit has to end the read
  // long before that.
  EXPECT_TRUE(json_error(read_asset_manifest(nested(100000))).starts_with("recursion limit exceeded"));
}

TEST(RecordJsonTest, EnumLookupsForApps) {
  // The lookups take the names used in the files, with hyphens and in lower case. The C++ spelling
  // of an enumerator is refused with the same kind of error as a bad record.
  EXPECT_EQ(*op_state_from_str("recovery-verified"), OpState::RecoveryVerified);
  EXPECT_EQ(*op_kind_from_str("device-send"), OpKind::DeviceSend);
  EXPECT_EQ(op_kind_from_str("DeviceSend").error().variant(), ErrorVariant::Json);
  EXPECT_TRUE(op_state_from_str("done").error().text().starts_with("unknown variant `done`, expected one of "));
}

namespace {

// The same JSON with the keys of every object in reverse order.
nlohmann::ordered_json reversed(const nlohmann::ordered_json& v) {
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Elements keep their order, because in an array the order is part of the value; only objects
    // inside them are turned round.
    for (const auto& e : v) out.push_back(reversed(e));
    return out;
  }
  if (!v.is_object()) return v;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The pairs are collected first so that they can be walked backwards when the new object is
  // filled.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> items;
  for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), reversed(it.value()));
  // In an ordered_json, assigning to a new key appends it, so the order of these assignments
  // becomes the order in the text.
  for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
  return out;
}

// Reads a golden file and a copy with its keys reversed, and expects equal records. The writers
// cannot produce such a copy, as they always use the declared order.
template <class R>
void check_reversed(const std::string& file, Result<R> (*read)(std::string_view)) {
  SCOPED_TRACE(file);
  const std::string bytes = read_bytes(golden(file));
  // Needs ordered_json for parsing and dumping: the plain json type sorts its keys and would undo
  // the reversal.
  const std::string flipped = reversed(nlohmann::ordered_json::parse(bytes)).dump(1);
  ASSERT_NE(flipped, bytes);
  auto a = read(bytes);
  auto b = read(flipped);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(*a, *b);
}

}  // namespace

// Covers nested objects as well, since the reversal goes down through each level of the file.
TEST(RecordJsonTest, KeyOrderInTheFileIsFree) {
  check_reversed("asset_full.json", read_asset_manifest);
  check_reversed("recycle_library.json", read_recycle_entry);  // type and content before the entry's keys
  check_reversed("recycle_capture.json", read_recycle_entry);
  check_reversed("recycle_app_item.json", read_recycle_entry);
  check_reversed("op_full.json", read_op);
  check_reversed("device_empty_serial.json", read_device_instance);
  check_reversed("legacy_marker.json", read_legacy_marker);
}
