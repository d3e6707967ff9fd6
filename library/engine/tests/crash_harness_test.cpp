// Crash consistency: every named fault point of the journaled flows is made to fail the
// step, throw, fail with an ordinary I/O error, or end the process; after a reopen the
// library must hold together.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "fault_points.h"
#include "lib2_fixture.h"
#include "library/bin_ops.h"
#include "library/commit_flows.h"
#include "library/journal.h"
#include "library/json_reader.h"
#include "library/recovery.h"

#ifdef KESTRINE_TEST_HOOKS

namespace lib2test {
namespace {

namespace faults = kestrine::library::faults;
using faults::Action;

// What the template library holds, so every flow has something to work on.
struct Scene {
  std::string asset_a;        // an asset to delete
  std::string entry_l;        // a library entry to restore
  std::string entry_l_asset;  // the asset id it holds
  std::string entry_p;        // an app item for the app restore
  std::string entry_d1, entry_d2;  // two entries to delete for good, sharing an object
  std::string staged;          // a staged upload for the import
  fs::path move_app;           // a user file the bin-app-item moves
  fs::path move_legacy;        // a user file the legacy import moves
  fs::path copy_src;           // a user file the import copies
};

const std::string kMoveAppBytes = "app item bytes";
const std::string kMoveLegacyBytes = "legacy bytes";

struct Flow {
  const char* name;
  std::function<void(Library&, const Scene&)> run;
};

std::vector<Flow> flows() {
  return {
      {"import",
       [](Library& lib, const Scene& s) {
         ImportRequest req;
         req.kind = "po32.kit";
         req.name = "Imported";
         req.members = {{"a.wav", "sample", {MemberSource::Kind::Staged, s.staged}},
                        {"b.wav", "sample", {MemberSource::Kind::File, s.copy_src.string()}}};
         req.appId = "po32";
         req.appVersion = "1";
         (void)import_asset(lib, req);
       }},
      // Three imports side by side in one batch; the third wants the first one's name and
      // so runs after the first two have committed.
      {"import-batch",
       [](Library& lib, const Scene& s) {
         std::vector<ImportRequest> reqs(3);
         const char* names[] = {"Batch A", "Batch B", "batch a"};
         for (std::size_t i = 0; i < reqs.size(); ++i) {
           reqs[i].kind = "po32.kit";
           reqs[i].name = names[i];
           reqs[i].members = {{"b.wav", "sample", {MemberSource::Kind::File, s.copy_src.string()}}};
           reqs[i].appId = "po32";
           reqs[i].appVersion = "1";
         }
         reqs[0].members.push_back({"a.wav", "sample", {MemberSource::Kind::Staged, s.staged}});
         (void)import_assets(lib, reqs);
       }},
      {"capture",
       [](Library& lib, const Scene& s) {
         CaptureRequest req{"po32.kit", "Captured", "unassigned", {"sounds/kick.wav", "a1"},
                            {{"k.wav", "sample", {MemberSource::Kind::Staged, s.staged}}}, nullptr,
                            Completeness::Partial};
         (void)capture_to_bin(lib, req);
       }},
      {"delete-to-bin", [](Library& lib, const Scene& s) { (void)delete_asset(lib, s.asset_a); }},
      {"restore", [](Library& lib, const Scene& s) { (void)restore_from_bin(lib, s.entry_l, NameClash::KindRule); }},
      {"put-app-item",
       [](Library& lib, const Scene& s) {
         AppItemRequest req{"po32.kit", "App Item", {"po32-library", "rec-1"},
                            {{"m.wav", "sample", {MemberSource::Kind::Move, s.move_app.string()}}}, nullptr,
                            Completeness::Complete};
         (void)put_app_item(lib, req);
       }},
      {"app-restore",
       [](Library& lib, const Scene& s) {
         auto op = begin_app_restore(lib, s.entry_p);
         if (op.ok()) (void)finish_app_restore(lib, s.entry_p, op->id);
       }},
      {"bin-delete", [](Library& lib, const Scene& s) { (void)delete_from_bin(lib, {s.entry_d1, s.entry_d2}, {}); }},
      {"legacy-import",
       [](Library& lib, const Scene& s) {
         LegacyEntry e{"po32:legacy:1", "po32.kit", "Legacy", {"po32-library", "old-1"},
                       {{"l.wav", "sample", {MemberSource::Kind::Move, s.move_legacy.string()}}}, nullptr,
                       Completeness::Complete, kStart, kStart + kBinRetentionMs, false, std::nullopt};
         (void)import_legacy_entry(lib, e);
       }},
  };
}

class CrashHarness : public LibFixture {
 public:
  void SetUp() override {
    LibFixture::SetUp();
    register_kind(kit_kind());
    build_template();
  }
  void TearDown() override {
    faults::reset();
    LibFixture::TearDown();
  }

  void build_template() {
    scene.asset_a = stored_asset("Asset A", {member("a.wav", "asset a bytes")}).id;
    auto la = asset("Restorable", {member("r.wav", "restorable bytes")});
    scene.entry_l_asset = la.id;
    scene.entry_l = stored_entry(la, "Restorable").id;
    scene.entry_p = stored_entry(AppItem{{"po32-library", "rec-p"}, {member("p.wav", "app restore bytes")}, nullptr,
                                         Completeness::Complete},
                                 "Pending app item")
                        .id;
    auto shared = member("s.wav", "shared by d1 and d2");
    scene.entry_d1 = stored_entry(AppItem{{"po32-library", "d1"}, {shared, member("d1.wav", "only d1")}, nullptr,
                                          Completeness::Complete},
                                  "D1")
                         .id;
    scene.entry_d2 =
        stored_entry(AppItem{{"po32-library", "d2"}, {shared}, nullptr, Completeness::Complete}, "D2").id;
    scene.staged = stage("staged upload bytes");
    scene.move_app = user_file("app.wav", kMoveAppBytes);
    scene.move_legacy = user_file("legacy.wav", kMoveLegacyBytes);
    scene.copy_src = user_file("copied.wav", "copied bytes");
    close();
    tmpl = base / "template";
    fs::create_directories(tmpl);
    fs::copy(root, tmpl / "library", fs::copy_options::recursive);
    fs::copy(user, tmpl / "user", fs::copy_options::recursive);
  }

  void fresh() {
    lib.reset();
    fs::remove_all(root);
    fs::remove_all(user);
    fs::copy(tmpl / "library", root, fs::copy_options::recursive);
    fs::copy(tmpl / "user", user, fs::copy_options::recursive);
  }

  // Runs the flow in this process with one point armed; a throw stands for an abnormal end.
  void run_here(const Flow& f, const std::string& point, unsigned nth, Action action) {
    fresh();
    open();
    faults::reset();
    faults::arm(point, action, nth);
    try {
      f.run(*lib, scene);
    } catch (const faults::Injected&) {
    }
    faults::reset();
    close();
  }

  // Runs `work` in a child process that may end at an armed point, like a crash.
  int run_in_child(const std::function<void()>& work) {
    close();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid < 0) return -1;
    if (pid == 0) {
      try {
        work();
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == faults::kKillStatus) << "child ended with " << code;
    return code;
  }

  int kill_at(const Flow& f, const std::optional<std::string>& point, unsigned nth) {
    fresh();
    return run_in_child([&] {
      auto r = open_and_settle_library(root, "kestrine", "1.4.2", clock);
      if (!r.ok()) _exit(4);
      auto& l = **r;
      for (const auto& k : kinds) l.kinds[k.id] = k;
      faults::reset();
      if (point) {
        faults::arm(*point, Action::kill, nth);
      } else {
        faults::arm_any(nth, Action::kill);
      }
      f.run(l, scene);
    });
  }

  // Opens the library in a child that is killed at the nth point it passes (in recovery).
  int kill_during_open(unsigned nth) {
    return run_in_child([&] {
      faults::reset();
      faults::arm_any(nth, Action::kill);
      auto r = open_and_settle_library(root, "kestrine", "1.4.2", clock);
      (void)r;
    });
  }

  std::set<std::string> files_named_tmp(const fs::path& folder) {
    std::set<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.path().filename().string().starts_with(".tmp-")) out.insert(e.path().string());
    }
    return out;
  }

  bool file_with_bytes_beside(const fs::path& p, const std::string& bytes) {
    if (fs::exists(p) && read_text(p) == bytes) return true;
    for (int n = 1; n <= 5; ++n) {
      auto c = restored_name_candidate(p, n);
      if (fs::exists(c) && read_text(c) == bytes) return true;
    }
    return false;
  }

  bool binned_with_hash(const std::string& hash) {
    for (const auto& [id, e] : lib->recycle) {
      for (const auto& m : content_members(e.content)) {
        if (m.hash == hash) return true;
      }
    }
    return false;
  }

  bool in_bin_as_asset(const std::string& asset_id) {
    for (const auto& [id, e] : lib->recycle) {
      if (const auto* a = std::get_if<AssetManifest>(&e.content); a && a->id == asset_id) return true;
    }
    return false;
  }

  bool has_op(OpKind kind, OpState state) {
    for (const auto& [id, op] : lib->journal) {
      if (op.kind == kind && op.state == state) return true;
    }
    return false;
  }

  // The invariants that must hold after any crash and a reopen.
  void check_invariants(const std::string& where) {
    SCOPED_TRACE(where);
    open();
    ASSERT_TRUE(lib);
    // Every record file parses or is listed damaged (and nothing here damages one).
    EXPECT_TRUE(lib->damaged.empty());
    for (const char* folder : {"assets", "recycle", "journal", "devices", "legacy"}) {
      for (const auto& e : fs::directory_iterator(root / folder)) {
        const std::string file = e.path().filename().string();
        EXPECT_FALSE(file.starts_with(".tmp-")) << folder << "/" << file;
        std::string id = file.substr(0, file.size() - 5);
        bool loaded = lib->assets.contains(id) || lib->recycle.contains(id) || lib->journal.contains(id) ||
                      lib->devices.contains(id) || lib->legacy.contains(id);
        EXPECT_TRUE(loaded) << folder << "/" << file;
      }
    }
    EXPECT_TRUE(files_named_tmp(user).empty());
    // Every member has its object with the recorded size.
    for (const auto& [id, a] : lib->assets) EXPECT_TRUE(check_object_size(root, a.members).ok()) << "asset " << id;
    for (const auto& [id, e] : lib->recycle) {
      EXPECT_TRUE(check_object_size(root, content_members(e.content)).ok()) << "entry " << id;
    }
    // Every local operation settled.
    for (const auto& [id, op] : lib->journal) {
      EXPECT_TRUE(is_settled(op.state)) << "op " << id << " " << spelling(op.kind) << " " << spelling(op.state)
                                        << " " << op.error.value_or("");
    }
    // An import is committed exactly when its asset is there (one import of a batch never
    // settles another's).
    for (const auto& [id, op] : lib->journal) {
      if (op.kind != OpKind::Import) continue;
      EXPECT_EQ(op.state == OpState::Committed, lib->assets.contains(op.assetId.value_or("")))
          << "import " << id << " " << spelling(op.state);
    }
    // An item is in the assets or in the bin, never both or neither.
    for (const auto& id : {scene.asset_a, scene.entry_l_asset}) {
      EXPECT_NE(lib->assets.contains(id), in_bin_as_asset(id)) << "asset " << id;
    }
    // The app item leaves the bin only through a committed app restore.
    if (!lib->recycle.contains(scene.entry_p)) {
      EXPECT_TRUE(has_op(OpKind::AppRestore, OpState::Committed));
    }
    // A bin delete goes all the way or not at all.
    EXPECT_EQ(lib->recycle.contains(scene.entry_d1), lib->recycle.contains(scene.entry_d2));
    EXPECT_EQ(!lib->recycle.contains(scene.entry_d1), has_op(OpKind::BinDelete, OpState::Committed));
    // Moved user files are never lost.
    EXPECT_TRUE(binned_with_hash(hash_of(kMoveAppBytes)) || file_with_bytes_beside(scene.move_app, kMoveAppBytes));
    EXPECT_TRUE(binned_with_hash(hash_of(kMoveLegacyBytes)) ||
                file_with_bytes_beside(scene.move_legacy, kMoveLegacyBytes));
    // A staged upload stays until an import or capture that used it committed.
    if (!has_op(OpKind::Import, OpState::Committed) && !has_op(OpKind::Capture, OpState::Committed)) {
      EXPECT_TRUE(fs::exists(root / "staging" / "uploads" / scene.staged));
    }
    // A second open recovers nothing more.
    auto journal = lib->journal;
    reopen();
    EXPECT_TRUE(lib->openReport.recovered.empty());
    EXPECT_EQ(lib->journal, journal);
    close();
  }

  // The points a flow passes, each with its occurrence number.
  std::vector<std::pair<std::string, unsigned>> trace(const Flow& f) {
    fresh();
    open();
    faults::reset();
    f.run(*lib, scene);
    auto passed = faults::passed();
    faults::reset();
    close();
    std::map<std::string, unsigned> seen;
    std::vector<std::pair<std::string, unsigned>> out;
    for (const auto& p : passed) out.emplace_back(p, ++seen[p]);
    return out;
  }

  Scene scene;
  fs::path tmpl;
};

class CrashEveryPoint : public CrashHarness, public ::testing::WithParamInterface<int> {};

// One flow per case: every point it passes, with every action.
TEST_P(CrashEveryPoint, EveryActionAtEveryPoint) {
  const Flow f = flows()[static_cast<std::size_t>(GetParam())];
  auto points = trace(f);
  ASSERT_FALSE(points.empty()) << f.name;
  for (const auto& [point, nth] : points) {
    for (Action a : {Action::fault, Action::raise, Action::io}) {
      run_here(f, point, nth, a);
      check_invariants(std::string(f.name) + " at " + point + "#" + std::to_string(nth) + " action " +
                       std::to_string(static_cast<int>(a)));
    }
    EXPECT_EQ(kill_at(f, point, nth), faults::kKillStatus) << f.name << " never reached " << point;
    check_invariants(std::string(f.name) + " killed at " + point + "#" + std::to_string(nth));
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, CrashEveryPoint, ::testing::Range(0, static_cast<int>(flows().size())), [](const auto& info) {
  std::string n = flows()[static_cast<std::size_t>(info.param)].name;
  for (auto& ch : n) {
    if (ch == '-') ch = '_';
  }
  return n;
});

TEST_F(CrashHarness, FlowsPassTheirPoints) {
  // Each flow's journaled steps carry points, so a crash can be placed between any two.
  std::map<std::string, std::vector<std::string>> want{
      {"import", {"import.begun", "import.writing", "commit.staged", "commit.object-placed", "import.members-committed",
                  "import.verifying", "import.checked", "import.asset-written", "import.committed"}},
      {"capture", {"capture.begun", "capture.writing", "capture.members-committed", "capture.verifying",
                   "capture.checked", "capture.entry-written"}},
      {"delete-to-bin", {"delete.begun", "delete.writing", "delete.entry-written", "delete.asset-removed"}},
      {"restore", {"restore.begun", "restore.writing", "restore.asset-written", "restore.entry-removed"}},
      {"put-app-item", {"app-item.begun", "app-item.writing", "commit.moved", "commit.staged", "commit.object-placed",
                        "app-item.members-committed", "app-item.verifying", "app-item.checked",
                        "app-item.entry-written", "app-item.noted"}},
      {"app-restore", {"app-restore.bumped", "app-restore.begun", "app-restore.entry-removed"}},
      {"bin-delete", {"bin-delete.begun", "bin-delete.writing", "bin-delete.entry-removed",
                      "bin-delete.objects-dropped"}},
      {"legacy-import", {"legacy.begun", "legacy.writing", "commit.moved", "commit.staged", "legacy.members-committed",
                         "legacy.verifying", "legacy.checked", "legacy.entry-written", "legacy.marker-written",
                         "legacy.noted"}},
  };
  for (const auto& f : flows()) {
    std::set<std::string> got;
    for (const auto& [p, n] : trace(f)) got.insert(p);
    for (const auto& p : want[f.name]) EXPECT_TRUE(got.contains(p)) << f.name << " misses " << p;
  }
}

TEST_F(CrashHarness, RandomKillsDuringFlowsAndRecovery) {
  std::mt19937 rng(20261214);
  const auto all = flows();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int killed = 0;
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    const Flow& f = all[rng() % all.size()];
    killed += kill_at(f, std::nullopt, 1 + rng() % 16) == faults::kKillStatus;
    // Sometimes the next open dies part-way through its own recovery too.
    if (rng() % 2 == 0) kill_during_open(1 + rng() % 4);
    check_invariants(std::string("random kill ") + std::to_string(i) + " in " + f.name);
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace lib2test

#endif
