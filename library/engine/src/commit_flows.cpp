#include "library/commit_flows.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "fault_points.h"
#include "library/hash.h"
#include "library/journal.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_io.h"
#include "library/recovery.h"

namespace kestrine::library {

namespace {

// One import of a batch, from its checks to its outcome.
struct Importing {
  std::size_t slot = 0;  // its place in the request list
  const ImportRequest* req = nullptr;
  ChosenName chosen;
  std::string asset_id;
  Op op;
  AssetManifest asset;
  std::optional<LibraryError> error;  // set when it has ended with an error
  bool recovered = false;              // the immediate recovery committed it
  bool live() const { return !error && !recovered; }
};

// The checks before anything is journaled: kind, name, members, and the name clash.
// `lower` tells how the kind compares names.
Result<ChosenName> check_import(Library& lib, const ImportRequest& req, bool& lower) {
  auto reg = kind_policy(lib, req.kind);
  if (!reg) return reg.take_error();
  auto clean = validate_name(req.name, reg->maxNameBytes);
  if (!clean) return clean.take_error();
  if (auto st = plan_asset_members(lib.root, req.members, false); !st) return st.take_error();
  lower = reg->caseInsensitiveNames;
  return choose_free_name(asset_name_taken(lib, *reg), *reg, *clean, req.onNameClash);
}

// A step failed after the operation began: its immediate recovery decides.
void end_with(Library& lib, Importing& im, LibraryError e) {
  if (!recover_op_after_failure(lib, im.op.id, e)) {
    im.error = std::move(e);
    return;
  }
  auto stored = get_asset_record(lib, im.asset_id);
  if (!stored) {
    im.error = std::move(e);
    return;
  }
  im.asset = std::move(stored).value();
  im.recovered = true;
}

// Runs `step` for each live import; a failure ends that import through its recovery.
template <class Step>
void each_live(Library& lib, std::vector<Importing>& round, Step step) {
  for (auto& im : round) {
    if (!im.live()) continue;
    if (auto st = step(im); !st) end_with(lib, im, st.take_error());
  }
}

// Writes one record per step for each live import (write_record_steps; step s is flushed
// after it is in place when flush[s]). `record(im, s)` gives the record of step s;
// `gate(im, s)` runs once the import's record of step s - 1 is in place and may end the
// import (false: its later records are dropped); `failed(im, s, error)` ends an import
// whose record of step s was not written (a record that cannot be made counts as step 0).
// Returns the imports whose records were all put in place.
std::vector<Importing*> write_steps(std::vector<Importing>& round, const std::vector<bool>& flush,
                                    const std::function<Result<RecordWrite>(Importing&, std::size_t)>& record,
                                    const std::function<bool(Importing&, std::size_t)>& gate,
                                    const std::function<void(Importing&, std::size_t, LibraryError)>& failed,
                                    const std::vector<std::filesystem::path>& folders = {}) {
  std::vector<Importing*> live;
  std::vector<RecordStep> steps(flush.size());
  for (std::size_t s = 0; s < flush.size(); ++s) steps[s].flush = flush[s];
  for (auto& im : round) {
    if (!im.live()) continue;
    std::vector<RecordWrite> made;
    std::optional<LibraryError> error;
    for (std::size_t s = 0; s < flush.size() && !error; ++s) {
      auto w = record(im, s);
      if (w) {
        made.push_back(std::move(*w));
      } else {
        error = w.take_error();
      }
    }
    if (error) {
      failed(im, 0, std::move(*error));
      continue;
    }
    live.push_back(&im);
    for (std::size_t s = 0; s < flush.size(); ++s) steps[s].writes.push_back(std::move(made[s]));
  }
  auto st = write_record_steps(steps, [&](std::size_t s, std::size_t i) { return gate(*live[i], s); }, folders);
  std::vector<Importing*> done;
  for (std::size_t i = 0; i < live.size(); ++i) {
    for (std::size_t s = 0; s < flush.size() && live[i]->live(); ++s) {
      if (!st[s][i]) failed(*live[i], s, st[s][i].take_error());
    }
    if (live[i]->live()) done.push_back(live[i]);
  }
  return done;
}

// A fault point passed by one import: false (and the import ended through its recovery)
// when it is armed.
bool pass_point(Library& lib, Importing& im, const char* point) {
  if (auto h = faults::hit(point); h != faults::Hit::none) {
    end_with(lib, im, faults::point_error(h, point));
    return false;
  }
  return true;
}

// One round of imports that do not depend on each other, step by step side by side: each
// import's records reach the disk in the same order as a lone import's, and each of its
// steps that changes the library starts only once the records before it are durable; the
// flushes are shared by the round.
void run_round(Library& lib, std::vector<Importing>& round) {
  auto index_of = [&](const Importing& im) { return static_cast<std::size_t>(&im - round.data()); };
  // Planned, then writing: nothing happens between the two, so the operation's first
  // record on disk is the writing one, whose history begins with planned. No member is
  // touched before it is flushed: the disk holds no operation or the writing one, as it
  // can after a lone import's first two steps.
  for (auto& im : round) {
    im.asset_id = new_uuid_v4();
    im.op = new_op(*lib.clock, OpKind::Import, im.asset_id, std::nullopt);
    advance_op(lib, im.op, OpState::Writing);
    // A fault here stands for a stop before the work.
    if (auto h = faults::hit("import.begun"); h != faults::Hit::none) im.error = faults::point_error(h, "import.begun");
  }
  auto written = write_steps(
      round, {true}, [&](Importing& im, std::size_t) { return record_write_of(lib, im.op); },
      [&](Importing&, std::size_t) { return true; },
      [&](Importing& im, std::size_t, LibraryError e) { im.error = std::move(e); });  // no operation began
  for (Importing* im : written) {
    lib.journal.insert_or_assign(im->op.id, im->op);
    (void)pass_point(lib, *im, "import.writing");
  }
  each_live(lib, round, [&](Importing& im) -> Status {
    auto members = commit_members(lib, im.op.id, im.req->members, {});
    if (!members) return members.take_error();
    LIBRARY_FAULT_POINT("import.members-committed");
    im.op.objects = member_hashes(*members);
    advance_op(lib, im.op, OpState::Verifying);
    const ImportRequest& req = *im.req;
    const std::uint64_t now = lib.now_ms();
    AssetManifest& asset = im.asset;
    asset.id = im.asset_id;
    asset.kind = req.kind;
    asset.name = im.chosen.name;
    asset.members = std::move(*members);
    asset.metadata = req.metadata;
    asset.tags = req.tags;
    asset.completeness = req.completeness;
    asset.provenance = {req.method, now, req.appId, req.appVersion, req.deviceInstanceId,
                        redact_source_path(req.sourceLocator)};
    asset.createdAt = now;
    asset.updatedAt = now;
    return {};
  });
  // Verifying, the asset record, committed: their temporary files are flushed together,
  // with the folders the objects were linked into (so verifying is never durable before
  // its objects' names), then each is put in place and its folder flushed before the
  // next: the objects are checked once verifying is durable, and a committed import
  // always has its record.
  std::vector<Op> committed(round.size());
  std::vector<std::filesystem::path> object_folders;
  for (std::size_t i = 0; i < round.size(); ++i) {
    if (!round[i].live()) continue;
    committed[i] = round[i].op;
    advance_op(lib, committed[i], OpState::Committed);
    for (const auto& m : round[i].asset.members) {
      auto digest = parse_hash(m.hash);
      if (!digest) continue;  // check_object_size refuses it below
      auto folder = object_path(lib.root, *digest).parent_path();
      if (std::find(object_folders.begin(), object_folders.end(), folder) == object_folders.end())
        object_folders.push_back(std::move(folder));
    }
  }
  auto settled = write_steps(
      round, {true, true, true},
      [&](Importing& im, std::size_t s) {
        if (s == 1) return record_write_of(lib, im.asset);
        return record_write_of(lib, s == 0 ? im.op : committed[index_of(im)]);
      },
      [&](Importing& im, std::size_t s) {
        if (s == 1) {
          lib.journal.insert_or_assign(im.op.id, im.op);
          if (!pass_point(lib, im, "import.verifying")) return false;
          if (auto st = check_object_size(lib.root, im.asset.members); !st) {
            end_with(lib, im, st.take_error());
            return false;
          }
          return pass_point(lib, im, "import.checked");
        }
        lib.assets.insert_or_assign(im.asset.id, im.asset);
        return pass_point(lib, im, "import.asset-written");
      },
      [&](Importing& im, std::size_t s, LibraryError e) {
        if (s == 2) im.op = committed[index_of(im)];  // the caller's copy carries the new state
        end_with(lib, im, std::move(e));
      },
      object_folders);
  for (Importing* im : settled) {
    im->op = committed[index_of(*im)];
    lib.journal.insert_or_assign(im->op.id, im->op);
  }
}

}  // namespace

Result<AssetOutcome> import_asset(Library& lib, const ImportRequest& req) {
  return std::move(import_assets(lib, {req}).front());
}

std::vector<Result<AssetOutcome>> import_assets(Library& lib, const std::vector<ImportRequest>& reqs) {
  std::vector<std::optional<Result<AssetOutcome>>> out(reqs.size());
  std::size_t next = 0;
  while (next < reqs.size()) {
    // A round takes the requests in order until one would be decided differently after an
    // earlier one of the round has committed: the same staged upload (consumed by the
    // first), or a chosen name the earlier one takes. That one opens the next round, whose
    // checks see this round complete, as they would one import after another.
    std::vector<Importing> round;
    std::unordered_map<std::string, std::unordered_set<std::string>> names;  // normal forms by kind
    std::unordered_set<std::string> staged;
    for (; next < reqs.size(); ++next) {
      const ImportRequest& req = reqs[next];
      bool lower = false;
      auto chosen = check_import(lib, req, lower);
      if (!chosen) {
        out[next] = chosen.take_error();
        continue;
      }
      std::string normal = normalize_name(chosen->name, lower);
      bool depends = names[req.kind].contains(normal);
      for (const auto& m : req.members) {
        depends = depends || (m.source.kind == MemberSource::Kind::Staged && staged.contains(m.source.value));
      }
      if (depends) break;
      names[req.kind].insert(std::move(normal));
      for (const auto& m : req.members) {
        if (m.source.kind == MemberSource::Kind::Staged) staged.insert(m.source.value);
      }
      Importing im;
      im.slot = next;
      im.req = &req;
      im.chosen = std::move(*chosen);
      round.push_back(std::move(im));
    }
    run_round(lib, round);
    for (auto& im : round) {
      if (im.error) {
        out[im.slot] = std::move(*im.error);
        continue;
      }
      if (auto h = faults::hit("import.committed"); h != faults::Hit::none) {
        out[im.slot] = faults::point_error(h, "import.committed");
        continue;
      }
      clean_staging(lib.root, im.op.id, im.req->members);
      AssetOutcome o;
      o.asset = std::move(im.asset);
      o.renamedFrom = trimmed_or_none(im.chosen.renamed, im.req->name);
      out[im.slot] = std::move(o);
    }
  }
  std::vector<Result<AssetOutcome>> results;
  results.reserve(out.size());
  for (auto& r : out) results.push_back(std::move(*r));
  return results;
}

Result<RecycleEntry> capture_to_bin(Library& lib, const CaptureRequest& req) {
  auto reg = kind_policy(lib, req.kind);
  if (!reg) return reg.take_error();
  auto name = validate_name(req.name, reg->maxNameBytes);
  if (!name) return name.take_error();
  if (auto st = plan_asset_members(lib.root, req.members, false); !st) return st.take_error();
  RecycleEntry entry = new_recycle_entry(
      *lib.clock, req.kind, *name,
      DeviceCapture{req.deviceInstanceId, req.restoreTarget, {}, req.metadata, req.completeness});
  auto op = begin_op(lib, OpKind::Capture, std::nullopt, entry.id);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("capture.begun");
  auto work = [&]() -> Status {
    if (auto st = transition_op(lib, *op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("capture.writing");
    auto members = commit_members(lib, op->id, req.members, {});
    if (!members) return members.take_error();
    LIBRARY_FAULT_POINT("capture.members-committed");
    op->objects = member_hashes(*members);
    if (auto st = transition_op(lib, *op, OpState::Verifying); !st) return st;
    LIBRARY_FAULT_POINT("capture.verifying");
    if (auto st = check_object_size(lib.root, *members); !st) return st;
    LIBRARY_FAULT_POINT("capture.checked");
    content_members(entry.content) = std::move(*members);
    if (auto st = write_recycle_entry(lib, entry); !st) return st;
    LIBRARY_FAULT_POINT("capture.entry-written");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = work();
  if (!st && !recover_op_after_failure(lib, op->id, st.error())) return st.take_error();
  clean_staging(lib.root, op->id, req.members);
  auto stored = lib.recycle.find(entry.id);
  if (stored == lib.recycle.end()) return LibraryError::not_found("recycle entry " + entry.id);
  return stored->second;
}

Result<RecycleEntry> delete_asset(Library& lib, std::string_view asset_id) {
  auto asset = get_asset_record(lib, asset_id);
  if (!asset) return asset.take_error();
  if (assets_in_unsettled_imports(lib).contains(asset->id)) {
    return LibraryError::held("asset " + asset->id + " is waiting on recovery");
  }
  RecycleEntry entry = new_recycle_entry(*lib.clock, asset->kind, asset->name, *asset);
  auto op = begin_op(lib, OpKind::DeleteToBin, asset->id, entry.id);
  if (!op) return op.take_error();
  LIBRARY_FAULT_POINT("delete.begun");
  auto work = [&]() -> Status {
    if (auto st = transition_op(lib, *op, OpState::Writing); !st) return st;
    LIBRARY_FAULT_POINT("delete.writing");
    if (auto st = write_recycle_entry(lib, entry); !st) return st;
    LIBRARY_FAULT_POINT("delete.entry-written");
    if (auto st = remove_asset_record(lib, asset->id); !st) return st;
    LIBRARY_FAULT_POINT("delete.asset-removed");
    return transition_op(lib, *op, OpState::Committed);
  };
  auto st = work();
  if (!st && !recover_op_after_failure(lib, op->id, st.error())) return st.take_error();
  return entry;
}

}  // namespace kestrine::library
