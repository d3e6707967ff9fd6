// A library in a temporary folder with a manual clock, and small helpers to put files,
// staged uploads and objects in place for the journal, recovery and bin tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "library/commit.h"
#include "library/hash.h"
#include "library/json_reader.h"
#include "library/json_writer.h"
#include "library/kinds_names.h"
#include "library/library_open.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/record_io.h"
#include "library/settle.h"

namespace lib2test {

namespace fs = std::filesystem;
using namespace kestrine::library;

// In milliseconds, as now_ms gives them. Each test's clock starts here, so an expected time is
// kStart plus what the test has advanced.
inline constexpr std::uint64_t kStart = 1700000000000ULL;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes missing parent folders and replaces old content. It bypasses the library, so a test can
// plant broken files or stand in for an upload.
inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives the form kept in Member::hash; object_path takes the bare hex digest instead.
inline std::string hash_of(std::string_view bytes) { return content_hash(sha256_hex(bytes)); }

// Each test gets its own base folder, with the library in root and outside files in user. Helpers
// named stored_ write through the library's record functions, so memory and disk agree; the others
// build values or put files in place directly.
class LibFixture : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char tmpl[] = "/tmp/kestrine-lib2-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    root = base / "library";
    user = base / "user";
    fs::create_directories(user);
    clock = std::make_shared<ManualClock>(kStart);
    open();
  }
  void TearDown() override {
    // The library is released before its folder is deleted, and the error_code form keeps a failed
    // clean-up from throwing.
    lib.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // Also settles what an earlier run left behind, so ops may change state here. A new Library
  // lacks the kinds a test registered, so they are put back from the fixture's list.
  void open() {
    auto r = open_and_settle_library(root, "kestrine", "1.4.2", clock);
    ASSERT_TRUE(r.ok()) << r.error().message();
    lib = std::move(r).value();
    for (const auto& k : kinds) lib->kinds[k.id] = k;
  }
  void reopen() {
    // Released first, so two Library objects never have the same folder open.
    lib.reset();
    open();
  }
  // Closes the library so a test can change its folder as a crash would have left it.
  void close() { lib.reset(); }

  void register_kind(KindRegistration k) {
    kinds.push_back(k);
    lib->kinds[k.id] = k;
  }
  KindRegistration kit_kind() {
    KindRegistration k;
    k.id = "po32.kit";
    k.label = "Kit";
    k.relocation = Relocation::KeepBoth;
    k.caseInsensitiveNames = true;
    k.appItemsToLibrary = true;
    return k;
  }

  fs::path user_file(const std::string& name, std::string_view content) {
    fs::path p = user / name;
    write_text(p, content);
    return p;
  }
  // Returns the upload's id, which is also its file name and what an import request refers to.
  std::string stage(std::string_view content) {
    std::string id = new_uuid_v4();
    write_text(root / "staging" / "uploads" / id, content);
    return id;
  }
  // An object put straight into the store.
  std::string put_object(std::string_view content) {
    std::string digest = sha256_hex(content);
    write_text(object_path(root, digest), content);
    return content_hash(digest);
  }
  // Stores the object as well, so a member whose object should be missing has to be built by hand.
  Member member(const std::string& path, std::string_view content) {
    return Member{path, put_object(content), content.size(), "sample"};
  }
  bool object_exists(const std::string& hash) {
    auto d = parse_hash(hash);
    return d.ok() && fs::exists(object_path(root, *d));
  }
  AssetManifest asset(const std::string& name, std::vector<Member> members) {
    AssetManifest a;
    a.id = new_uuid_v4();
    a.kind = "po32.kit";
    a.name = name;
    a.members = std::move(members);
    a.provenance.appId = "kestrine";
    a.provenance.appVersion = "1.4.2";
    a.createdAt = a.updatedAt = clock->now_ms();
    return a;
  }
  AssetManifest stored_asset(const std::string& name, std::vector<Member> members) {
    auto a = asset(name, std::move(members));
    EXPECT_TRUE(write_asset(*lib, a).ok());
    return a;
  }
  RecycleEntry stored_entry(RecycleContent content, const std::string& name = "Binned") {
    auto e = new_recycle_entry(*clock, "po32.kit", name, std::move(content));
    EXPECT_TRUE(write_recycle_entry(*lib, e).ok());
    return e;
  }
  // For a state other than Planned, one history entry is added at the current time; the states
  // that would lie between are left out.
  Op stored_op(OpKind kind, OpState state, std::optional<std::string> assetId = std::nullopt,
               std::optional<std::string> entryId = std::nullopt) {
    Op op = new_op(*clock, kind, std::move(assetId), std::move(entryId));
    op.state = state;
    if (state != OpState::Planned) op.history.push_back({state, clock->now_ms()});
    EXPECT_TRUE(write_op(*lib, op).ok());
    return op;
  }
  // Reads the file, not lib->journal. An op that does not parse comes back as a default one, so
  // the caller's comparison runs and fails.
  Op op_on_disk(const std::string& id) {
    auto bytes = read_regular_file(root / "journal" / (id + ".json"));
    EXPECT_TRUE(bytes.ok());
    auto op = read_op(*bytes);
    EXPECT_TRUE(op.ok());
    return op.ok() ? *op : Op{};
  }

  fs::path base, root, user;
  std::shared_ptr<ManualClock> clock;
  std::unique_ptr<Library> lib;
  std::vector<KindRegistration> kinds;
};

}  // namespace lib2test
