// Imports run side by side in one batch (group commit): each gives what it would give one
// after another in request order, and every import that succeeds is complete on disk.
#include <gtest/gtest.h>

#include <set>

#include "lib2_fixture.h"
#include "library/commit_flows.h"
#include "library/json_reader.h"
#include "library/record_io.h"

namespace lib2test {
namespace {

class ImportBatch : public LibFixture {
 public:
  void SetUp() override {
    LibFixture::SetUp();
    register_kind(kit_kind());
    auto fixed = kit_kind();
    fixed.id = "fixed";
    fixed.relocation = Relocation::None;
    register_kind(fixed);
  }
  ImportRequest request(const std::string& kind, const std::string& name, const std::string& staged) {
    ImportRequest r;
    r.kind = kind;
    r.name = name;
    r.members = {{"take.wav", "sample", {MemberSource::Kind::Staged, staged}}};
    r.appId = "po32";
    r.appVersion = "1";
    return r;
  }
};

// What one import ended as: the stored name (and the name it was renamed from), or the
// error's code.
std::string outcome(const Result<AssetOutcome>& r) {
  if (!r.ok()) return std::string("error ") + std::string(r.error().code());
  return r->asset.name + (r->renamedFrom ? " from " + *r->renamedFrom : "");
}

TEST_F(ImportBatch, EachImportIsDecidedAsOneAfterAnother) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> imports;  // kind, name
    bool share_upload;                                          // all name one staged upload
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"distinct names", {{"po32.kit", "Kick"}, {"po32.kit", "Snare"}, {"fixed", "Kick"}}, false,
       {"Kick", "Snare", "Kick"}},
      {"one name three times, kept both",
       {{"po32.kit", "Kick"}, {"po32.kit", "kick"}, {"po32.kit", " Kick "}},
       false,
       {"Kick", "kick 2 from kick", "Kick 3 from Kick"}},
      {"one name twice, refused", {{"fixed", "Hat"}, {"fixed", "Hat"}, {"po32.kit", "Hat"}}, false,
       {"Hat", "error name-taken", "Hat"}},
      {"a name that an earlier import numbered into", {{"po32.kit", "Clap"}, {"po32.kit", "Clap"}, {"po32.kit", "Clap 2"}},
       false, {"Clap", "Clap 2 from Clap", "Clap 2 2 from Clap 2"}},
      {"one upload named by three", {{"po32.kit", "A"}, {"po32.kit", "B"}, {"po32.kit", "C"}}, true,
       {"A", "error not-found", "error not-found"}},
      {"an unknown kind among good ones", {{"po32.kit", "Tom"}, {"nope", "Tom"}, {"po32.kit", "Ride"}}, false,
       {"Tom", "error unknown-kind", "Ride"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ImportRequest> reqs;
    const std::string shared = stage(std::string("shared ") + c.what);
    for (const auto& [kind, name] : c.imports) {
      reqs.push_back(request(kind, name, c.share_upload ? shared : stage(name + c.what)));
    }
    auto got = import_assets(*lib, reqs);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(outcome(got[i]), c.want[i]) << "import " << i;
    // Clear the assets for the next case.
    for (auto& r : got) {
      if (r.ok()) {
        ASSERT_TRUE(remove_record(*lib, RecordFolder::Assets, r->asset.id).ok());
      }
    }
  }
}

TEST_F(ImportBatch, EverySuccessIsCompleteOnDiskWhenTheBatchReturns) {
  std::vector<ImportRequest> reqs;
  std::vector<std::string> uploads;
  for (int i = 0; i < 12; ++i) {
    uploads.push_back(stage("bytes " + std::to_string(i % 4)));  // shared objects too
    reqs.push_back(request("po32.kit", "Item " + std::to_string(i), uploads.back()));
  }
  auto got = import_assets(*lib, reqs);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].ok()) << got[i].error().message();
    const auto& a = got[i]->asset;
    ids.insert(a.id);
    EXPECT_EQ(a.members.at(0).hash, hash_of("bytes " + std::to_string(i % 4)));
    EXPECT_FALSE(fs::exists(root / "staging" / "uploads" / uploads[i]));
    // The record on disk is the one replied, and its members are in the store.
    auto on_disk = read_regular_file(root / "assets" / (a.id + ".json"));
    ASSERT_TRUE(on_disk.ok());
    auto back = read_asset_manifest(*on_disk);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, a);
    EXPECT_TRUE(check_object_size(root, a.members).ok());
  }
  EXPECT_EQ(ids.size(), reqs.size());
  // Each import's operation went through every state, and settled.
  std::size_t committed = 0;
  for (const auto& [id, op] : lib->journal) {
    auto disk = op_on_disk(id);
    ASSERT_EQ(disk.kind, OpKind::Import);
    std::vector<OpState> states;
    for (const auto& h : disk.history) states.push_back(h.state);
    EXPECT_EQ(states, (std::vector<OpState>{OpState::Planned, OpState::Writing, OpState::Verifying,
                                            OpState::Committed}));
    EXPECT_TRUE(ids.contains(disk.assetId.value_or("")));
    committed += disk.state == OpState::Committed;
    EXPECT_FALSE(fs::exists(root / "staging" / id));
  }
  EXPECT_EQ(committed, reqs.size());
  reopen();
  EXPECT_TRUE(lib->openReport.recovered.empty());
  EXPECT_EQ(lib->assets.size(), reqs.size());
}

}  // namespace
}  // namespace lib2test
