/*
 * Feeds small JSON texts to the library's request readers and checks either the value they build
 * or the exact error text. A reader's result has two sides: index 0 holds the value and index 1
 * the error, which error_of turns into text for comparison. Struct readers accept an object or an
 * array of fields in order, so both forms are tried. Readers that must notice repeated keys also
 * take a RepeatedKeys value, which is empty except in the one test that builds it from the source
 * text.
 */
#include "../readers.h"

#include <gtest/gtest.h>

namespace kestrine::libsvc {
namespace {

namespace lib = kestrine::library;

// Knows of no repeated keys.
const common::RepeatedKeys kNoRepeats;

template <class T>
std::string error_of(const Read<T>& r) {
  // Success gives a fixed marker, so a table can list accepted and refused inputs in the same
  // column.
  return r.index() == 1 ? std::get<1>(r).text : std::string("<no error>");
}

TEST(Readers, KindRegistrationDefaultsAndArrayForm) {
  // The unknown key "extra" is skipped, and the four fields checked below are left out, so they
  // show the defaults.
  auto r = read_kind_registration(Json::parse(R"({"id":"po32.kit","label":"Kit","extra":1})"), kNoRepeats);
  ASSERT_EQ(r.index(), 0u);
  const auto& k = std::get<0>(r);
  EXPECT_EQ(k.relocation, lib::Relocation::KeepBoth);
  EXPECT_FALSE(k.maxNameBytes);
  EXPECT_TRUE(k.caseInsensitiveNames);
  EXPECT_FALSE(k.appItemsToLibrary);

  // Five of the six fields are given by position: id, label, relocation, maxNameBytes,
  // caseInsensitiveNames. The sixth may be left off the end, and null in fourth place reads as no
  // limit set.
  auto a = read_kind_registration(Json::parse(R"(["k","K","in-place-shorter",null,false])"), kNoRepeats);
  ASSERT_EQ(a.index(), 0u);
  EXPECT_EQ(std::get<0>(a).relocation, lib::Relocation::InPlaceShorter);
  EXPECT_FALSE(std::get<0>(a).maxNameBytes);
  EXPECT_FALSE(std::get<0>(a).caseInsensitiveNames);
}

// The parsed value keeps only the last of a repeated key; the keys repeated in the text show it.
TEST(Readers, RepeatedDeclaredKeysAreRefused) {
  struct Case {
    const char* args;  // the whole argument object as the page sent it
    const char* key;
    std::string want;
  };
  // A repeat counts only when the struct declares the key. "tags" twice is refused, while "other"
  // twice, or "x" twice inside metadata, passes.
  const Case cases[] = {
      {R"({"update":{"tags":[],"tags":["a"]}})", "update", "duplicate field `tags`"},
      {R"({"update":{"tags":["a"],"other":1,"other":2}})", "update", "<no error>"},  // unknown keys are skipped
      {R"({"update":{"metadata":{"x":1,"x":2}}})", "update", "<no error>"},          // free-form values
      {R"({"sighting":{"familyId":"po32","modelId":"m","name":"a","name":"b"}})", "sighting",
       "duplicate field `name`"},
      {R"({"kinds":[{"id":"k","label":"K"},{"id":"a","id":"b","label":"L"}]})", "kinds", "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    std::string text = c.args;
    Json root = Json::parse(text);
    // Repeats are gathered over the whole argument object, and the reader then gets only the part
    // under c.key. The text has to be the one root was parsed from, since the parsed tree no
    // longer shows the repeat.
    const common::RepeatedKeys repeats(root, text);
    const Json& v = root.at(c.key);
    std::string got;
    // The key picks the reader; whatever is neither "update" nor "sighting" is read as a list of
    // kinds.
    if (std::string(c.key) == "update") got = error_of(read_asset_update(v, repeats));
    else if (std::string(c.key) == "sighting") got = error_of(read_device_sighting(v, repeats));
    else got = error_of(read_kind_registrations(v, repeats));
    EXPECT_EQ(got, c.want) << c.args;
  }
  // Without the text nothing is known of repeats.
  EXPECT_EQ(error_of(read_asset_update(Json::parse(R"({"tags":[],"tags":["a"]})"), kNoRepeats)), "<no error>");
}

TEST(Readers, ErrorTexts) {
  struct Case {
    const char* json;
    std::string want;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, and -1 lies below its range; both are
  // refused, not wrapped. An array with one element stops before the label, which has no default,
  // so the error gives the length received, 1.
  const Case kinds[] = {
      {R"({"label":"Kit"})", "missing field `id`"},
      {R"({"id":"k","label":"K","relocation":"move"})",
       "unknown variant `move`, expected one of `keep-both`, `none`, `in-place-shorter`"},
      {R"({"id":"k","label":"K","maxNameBytes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"k","label":"K","maxNameBytes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(["k"])", "invalid length 1, expected struct KindRegistration with 6 elements"},
      {R"("k")", "invalid type: string \"k\", expected struct KindRegistration"},
  };
  for (const auto& c : kinds) {
    EXPECT_EQ(error_of(read_kind_registration(Json::parse(c.json), kNoRepeats)), c.want) << c.json;
  }

  EXPECT_EQ(error_of(read_name_clash(Json("numbered"))), "unknown variant `numbered`, expected `kind-rule` or `refuse`");
  // A misspelt key and an array both match none of the source forms, and the error is the same
  // general text for both.
  EXPECT_EQ(error_of(read_member_source(Json::parse(R"({"stagd":"x"})"))),
            "data did not match any variant of untagged enum MemberSource");
  EXPECT_EQ(error_of(read_member_source(Json::parse(R"(["x"])"))),
            "data did not match any variant of untagged enum MemberSource");
  EXPECT_EQ(error_of(read_op_resolution(Json("verifying"))),
            "unknown variant `verifying`, expected `committed` or `interrupted`");
  // Too many elements are refused as well: the first three would fit, and the fourth makes the
  // length wrong.
  EXPECT_EQ(error_of(read_asset_update(Json::parse("[null,[],\"partial\",1]"), kNoRepeats)),
            "invalid length 4, expected struct AssetUpdate with 3 elements");
  EXPECT_EQ(error_of(read_asset_query(Json::parse(R"({"sort":"size"})"), kNoRepeats)),
            "unknown variant `size`, expected one of `name`, `created`, `updated`");
  // A null sort is an error, not a request for the default order. This differs from an asset
  // update, where null in a field means keep.
  EXPECT_EQ(error_of(read_asset_query(Json::parse(R"({"sort":null})"), kNoRepeats)),
            "invalid type: null, expected enum AssetSort");
  EXPECT_EQ(error_of(read_asset_query(Json::parse(R"({"offset":-1})"), kNoRepeats)),
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(read_device_sighting(Json::parse(R"(["f","m"])"), kNoRepeats)),
            "invalid length 2, expected struct DeviceSighting with 4 elements");
  EXPECT_EQ(error_of(read_op_begin(Json::parse(R"({"kind":"device-pull"})"), kNoRepeats)),
            "missing field `destructive`");
  // Lists of texts (tags, occupied slots) name the list or its first member that is not a text.
  EXPECT_EQ(error_of(read_texts(Json::parse(R"("a")"))), "invalid type: string \"a\", expected a sequence");
  // The number at index 1 is reported and the null after it is not, because reading stops at the
  // first member that is not a text.
  EXPECT_EQ(error_of(read_texts(Json::parse(R"(["a",1,null])"))), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(std::get<0>(read_texts(Json::parse(R"(["a","b"])"))), (std::vector<std::string>{"a", "b"}));
}

TEST(Readers, MemberSourceFormsInOrder) {
  // The file form wins although "staged" is written first, so the order of keys in the text does
  // not decide.
  auto both = read_member_source(Json::parse(R"({"staged":"s","file":"/f"})"));
  ASSERT_EQ(both.index(), 0u);
  EXPECT_EQ(std::get<0>(both).kind, lib::MemberSource::Kind::File);
  // A form whose value is not a text fails alone; the next form is tried.
  auto next = read_member_source(Json::parse(R"({"file":1,"move":"/m"})"));
  ASSERT_EQ(next.index(), 0u);
  EXPECT_EQ(std::get<0>(next).kind, lib::MemberSource::Kind::Move);
}

TEST(Readers, ImportRequestDefaultsAndProvenance) {
  // Only required fields and provenance are sent. Metadata, tags, completeness and the clash rule
  // take their defaults, and a null deviceInstanceId reads the same as none.
  auto r = read_import_request(Json::parse(R"({
    "kind":"k","name":"Kick","members":[{"source":{"staged":"id"},"path":"a.json","role":"record"}],
    "provenance":{"method":"imported","appId":"a","appVersion":"1","at":5,"deviceInstanceId":null}})"), kNoRepeats);
  ASSERT_EQ(r.index(), 0u) << error_of(r);
  const auto& q = std::get<0>(r);
  EXPECT_TRUE(q.metadata.is_null());
  EXPECT_TRUE(q.tags.empty());
  EXPECT_EQ(q.completeness, lib::Completeness::Complete);
  EXPECT_EQ(q.onNameClash, lib::NameClash::KindRule);
  EXPECT_FALSE(q.deviceInstanceId);
  // The missing field sits inside provenance, but the error names the field alone, without its
  // path.
  EXPECT_EQ(error_of(read_import_request(Json::parse(R"({"kind":"k","name":"n","members":[],
    "provenance":{"method":"imported","appId":"a"}})"), kNoRepeats)),
            "missing field `appVersion`");
  EXPECT_EQ(error_of(read_import_request(Json::parse(R"({"kind":"k","name":"n","members":[],"completeness":"done",
    "provenance":{"method":"imported","appId":"a","appVersion":"1"}})"), kNoRepeats)),
            "unknown variant `done`, expected one of `complete`, `partial`, `unknown`");
  // A fixed-set value may also come as an object holding only its text with null.
  auto obj = read_import_request(Json::parse(R"({"kind":"k","name":"n","members":[],"completeness":{"partial":null},
    "provenance":{"method":"pulled","appId":"a","appVersion":"1"}})"), kNoRepeats);
  ASSERT_EQ(obj.index(), 0u) << error_of(obj);
  EXPECT_EQ(std::get<0>(obj).completeness, lib::Completeness::Partial);
  // The provenance fields are lifted into the request itself, so the method is read from there and
  // not from a nested value.
  EXPECT_EQ(std::get<0>(obj).method, lib::ProvenanceMethod::Pulled);
}

TEST(Readers, AssetUpdateNullMeansKeep) {
  auto u = read_asset_update(Json::parse(R"({"metadata":null,"tags":null})"), kNoRepeats);
  ASSERT_EQ(u.index(), 0u);
  // Null leaves the optional empty, which lets the caller tell "keep" from a new value such as an
  // empty list.
  EXPECT_FALSE(std::get<0>(u).metadata);
  EXPECT_FALSE(std::get<0>(u).tags);
  // By position the array is metadata, then tags; the third element is left off.
  auto a = read_asset_update(Json::parse(R"([null,["x"]])"), kNoRepeats);
  ASSERT_EQ(a.index(), 0u);
  EXPECT_FALSE(std::get<0>(a).metadata);
  ASSERT_TRUE(std::get<0>(a).tags);
  EXPECT_EQ(*std::get<0>(a).tags, std::vector<std::string>{"x"});
  // Null means keep only inside the struct. In place of the whole update it is a type error.
  EXPECT_EQ(error_of(read_asset_update(Json(), kNoRepeats)), "invalid type: null, expected struct AssetUpdate");
}

}  // namespace
}  // namespace kestrine::libsvc
