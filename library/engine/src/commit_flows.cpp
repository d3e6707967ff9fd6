#include "library/commit_flows.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "fault_points.h"
#include "library/journal.h"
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
  std::vector<Member> members;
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

// Moves every live import's operation to `state` with shared flushes, then passes each
// one's fault point.
void transition_all(Library& lib, std::vector<Importing>& round, OpState state, const char* point) {
  std::vector<Importing*> live;
  std::vector<Op*> ops;
  for (auto& im : round) {
    if (!im.live()) continue;
    live.push_back(&im);
    ops.push_back(&im.op);
  }
  auto st = transition_ops(lib, ops, state);
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!st[i]) {
      end_with(lib, *live[i], st[i].take_error());
      continue;
    }
    if (point == nullptr) continue;
    if (auto h = faults::hit(point); h != faults::Hit::none) end_with(lib, *live[i], faults::point_error(h, point));
  }
}

// Runs `step` for each live import; a failure ends that import through its recovery.
template <class Step>
void each_live(Library& lib, std::vector<Importing>& round, Step step) {
  for (auto& im : round) {
    if (!im.live()) continue;
    if (auto st = step(im); !st) end_with(lib, im, st.take_error());
  }
}

// Writes two records for each live import in two steps (write_record_steps): the first
// records in place (and flushed when `flush_first`), then the second ones. `placed(im)`
// runs when an import's first record is in place and may end it (false: its second
// record is dropped); `second_failed` ends an import whose second record was not written.
template <class Placed, class SecondFailed>
std::vector<Importing*> write_two_steps(std::vector<Importing>& round,
                                        const std::function<Result<RecordWrite>(Importing&, int)>& record,
                                        bool flush_first, Placed placed, SecondFailed second_failed,
                                        const std::function<void(Importing&, LibraryError)>& first_failed) {
  std::vector<Importing*> live;
  std::vector<RecordStep> steps(2);
  steps[0].flush = flush_first;
  for (auto& im : round) {
    if (!im.live()) continue;
    auto a = record(im, 0);
    auto b = a ? record(im, 1) : Result<RecordWrite>(LibraryError::invalid("unused"));
    if (!a || !b) {
      first_failed(im, a ? b.take_error() : a.take_error());
      continue;
    }
    live.push_back(&im);
    steps[0].writes.push_back(std::move(*a));
    steps[1].writes.push_back(std::move(*b));
  }
  auto st = write_record_steps(steps, [&](std::size_t, std::size_t i) { return placed(*live[i]); });
  std::vector<Importing*> done;
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (!st[0][i]) {
      first_failed(*live[i], st[0][i].take_error());
    } else if (live[i]->live() && !st[1][i]) {
      second_failed(*live[i], st[1][i].take_error());
    } else if (live[i]->live()) {
      done.push_back(live[i]);
    }
  }
  return done;
}

// One round of imports that do not depend on each other, step by step side by side: each
// import's records reach the disk in the same order as a lone import's, and each of its
// steps that changes the library starts only once the records before it are durable; the
// flushes of a step are shared by the round.
void run_round(Library& lib, std::vector<Importing>& round) {
  // Planned, then writing: both are the operation's one record, so the writing version,
  // flushed with the planned one, replaces it before the single folder flush. No member
  // is touched before that flush: the disk holds no operation, the planned one or the
  // writing one, as after a lone import's steps.
  std::vector<Op> planned(round.size());
  for (std::size_t i = 0; i < round.size(); ++i) {
    Importing& im = round[i];
    im.asset_id = new_uuid_v4();
    planned[i] = new_op(*lib.clock, OpKind::Import, im.asset_id, std::nullopt);
    im.op = planned[i];
    advance_op(lib, im.op, OpState::Writing);
  }
  auto index_of = [&](const Importing& im) { return static_cast<std::size_t>(&im - round.data()); };
  auto written = write_two_steps(
      round,
      [&](Importing& im, int step) { return step == 0 ? record_write_of(lib, planned[index_of(im)]) : record_write_of(lib, im.op); },
      false,
      [&](Importing& im) {
        lib.journal.insert_or_assign(im.op.id, planned[index_of(im)]);
        // A fault here stands for a stop before the work: the next open recovers it.
        if (auto h = faults::hit("import.begun"); h != faults::Hit::none) {
          im.error = faults::point_error(h, "import.begun");
          return false;
        }
        return true;
      },
      [&](Importing& im, LibraryError e) { end_with(lib, im, std::move(e)); },
      [&](Importing& im, LibraryError e) { im.error = std::move(e); });
  for (Importing* im : written) {
    lib.journal.insert_or_assign(im->op.id, im->op);
    if (auto h = faults::hit("import.writing"); h != faults::Hit::none) end_with(lib, *im, faults::point_error(h, "import.writing"));
  }
  each_live(lib, round, [&](Importing& im) -> Status {
    auto members = commit_members(lib, im.op.id, im.req->members, {});
    if (!members) return members.take_error();
    LIBRARY_FAULT_POINT("import.members-committed");
    im.members = std::move(*members);
    im.op.objects = member_hashes(im.members);
    return {};
  });
  transition_all(lib, round, OpState::Verifying, "import.verifying");
  each_live(lib, round, [&](Importing& im) -> Status {
    if (auto st = check_object_size(lib.root, im.members); !st) return st;
    LIBRARY_FAULT_POINT("import.checked");
    const ImportRequest& req = *im.req;
    const std::uint64_t now = lib.now_ms();
    AssetManifest& asset = im.asset;
    asset.id = im.asset_id;
    asset.kind = req.kind;
    asset.name = im.chosen.name;
    asset.members = std::move(im.members);
    asset.metadata = req.metadata;
    asset.tags = req.tags;
    asset.completeness = req.completeness;
    asset.provenance = {req.method, now, req.appId, req.appVersion, req.deviceInstanceId,
                        redact_source_path(req.sourceLocator)};
    asset.createdAt = now;
    asset.updatedAt = now;
    return {};
  });
  // The asset record, then the committed operation: the assets folder is flushed before
  // the operation says committed, so a committed import always has its record.
  std::vector<Op> committed(round.size());
  for (std::size_t i = 0; i < round.size(); ++i) {
    if (!round[i].live()) continue;
    committed[i] = round[i].op;
    advance_op(lib, committed[i], OpState::Committed);
  }
  auto settled = write_two_steps(
      round,
      [&](Importing& im, int step) { return step == 0 ? record_write_of(lib, im.asset) : record_write_of(lib, committed[index_of(im)]); },
      true,
      [&](Importing& im) {
        lib.assets.insert_or_assign(im.asset.id, im.asset);
        if (auto h = faults::hit("import.asset-written"); h != faults::Hit::none) {
          end_with(lib, im, faults::point_error(h, "import.asset-written"));
          return false;
        }
        return true;
      },
      [&](Importing& im, LibraryError e) {
        im.op = committed[index_of(im)];  // the caller's copy carries the new state
        end_with(lib, im, std::move(e));
      },
      [&](Importing& im, LibraryError e) { end_with(lib, im, std::move(e)); });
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
