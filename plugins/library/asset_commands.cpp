// Assets: import, listing and reading, renaming and updating, deleting to the recycle
// bin (with its undo token), and exporting member files into an allowed folder.
#include <algorithm>
#include <filesystem>

#include "command_frame.h"
#include "commands.h"
#include "library/commit_flows.h"
#include "library/export.h"
#include "library/kinds_names.h"
#include "library/paths_names.h"
#include "library/queries.h"
#include "library/record_io.h"
#include "readers.h"
#include "replies.h"
#include "service.h"

namespace kestrine::libsvc {

namespace fs = std::filesystem;
namespace lib = kestrine::library;
using shell::Reply;
using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers

namespace {

using A = LibraryAccess;

// ---------------------------------------------------------------------------------------
// Assets.

Result<lib::AssetOutcome> rename_body(lib::Library& l, const std::string& id, const std::string& wanted,
                                      std::optional<lib::NameClash> clash) {
  // The record is read first because its kind decides every later rule: the name's length limit,
  // whether the name may change and how clashes are settled.
  auto asset = lib::get_asset_record(l, id);
  if (!asset) return asset.take_error();
  auto reg = lib::kind_policy(l, asset->kind);
  if (!reg) return reg.take_error();
  auto name = lib::validate_name(wanted, reg->maxNameBytes);
  if (!name) return name.take_error();
  if (reg->relocation == lib::Relocation::None) return LibraryError::relocation_refused(reg->label + " names are fixed");
  // Lengths are compared after validation, on the name that would be used. With a current name of
  // size 4, a new one of size 4 or 3 passes and one of size 5 is refused.
  if (reg->relocation == lib::Relocation::InPlaceShorter && name->size() > asset->name.size()) {
    return LibraryError::relocation_refused(reg->label + " names can only stay the same length or get shorter");
  }
  // When the caller named no clash mode, the rule of the asset's kind decides.
  auto chosen = lib::choose_free_name(lib::asset_name_taken(l, *reg, asset->id), *reg, *name, clash.value_or(lib::NameClash::KindRule));
  if (!chosen) return chosen.take_error();
  // Changes go to a copy, which is returned only after write_asset has succeeded.
  lib::AssetManifest updated = *asset;
  updated.name = chosen->name;
  updated.updatedAt = l.now_ms();
  if (auto st = lib::write_asset(l, updated); !st) return st.take_error();
  lib::AssetOutcome out{std::move(updated), std::nullopt};
  // Holds the validated name that was asked for, not the asset's previous name, so the caller can
  // tell that another one was chosen.
  if (chosen->renamed) out.renamedFrom = *name;
  return out;
}

Result<lib::AssetManifest> update_body(lib::Library& l, const std::string& id, const AssetUpdate& u) {
  auto asset = lib::get_asset_record(l, id);
  if (!asset) return asset.take_error();
  lib::AssetManifest updated = *asset;
  // A field that is present replaces the stored one as a whole, without merging: an empty tag list
  // clears the tags. Absent fields keep their values.
  if (u.metadata) updated.metadata = *u.metadata;
  if (u.tags) updated.tags = *u.tags;
  if (u.completeness) updated.completeness = *u.completeness;
  // Set even when no field was given, so an empty update still writes the record with a new time.
  updated.updatedAt = l.now_ms();
  if (auto st = lib::write_asset(l, updated); !st) return st.take_error();
  return updated;
}

Result<std::pair<std::vector<lib::AssetManifest>, std::uint64_t>> list_body(const lib::Library& l,
                                                                           lib::AssetQuery q) {
  // The search text and the tag go through the same normalization before the query. q is taken by
  // value, so this does not touch the caller's query.
  if (q.search) q.search = lib::normalize_name(*q.search, true);
  if (q.tag) q.tag = lib::normalize_name(*q.tag, true);
  // Without a limit a page holds 200 items, and larger wishes are cut to 1000: 5000 becomes 1000,
  // while 50 stays 50.
  const std::uint64_t limit = q.limit ? std::min<std::uint64_t>(*q.limit, 1000) : 200;
  auto page = lib::list_assets_page(l, q, limit);
  return std::make_pair(std::move(page.items), page.total);
}

// ---------------------------------------------------------------------------------------
// The commands.

void cmd_import(Call&& c) {
  auto request = arg_record<lib::ImportRequest>(c, "request", read_import_request);
  if (!request) return;
  // The write hook runs before the member sources are resolved, so a refused call never gets as
  // far as its paths.
  if (!pass_hook(c, A::Write)) return;
  // Resolving works on the request in place, and the batch below then takes the resolved request.
  // The first failure ends the command before the library is opened.
  if (auto st = resolve_member_sources(*c.state->allowed, request->members); !st) return reply_error(c, st.error());
  auto shared = pass_open_guard(c);
  if (!shared) return;
  // Imports that wait for the library together run as one batch with shared flushes.
  run_batched_work(
      std::move(c), std::move(shared), &SharedLibrary::imports, &SharedLibrary::mutex, std::move(*request),
      [](lib::Library& l, std::vector<lib::ImportRequest>& rs) { return lib::import_assets(l, rs); }, outcome_reply);
}

void cmd_list_assets(Call&& c) {
  auto query = arg_record<lib::AssetQuery>(c, "query", read_asset_query);
  if (!query) return;
  using Page = std::pair<std::vector<lib::AssetManifest>, std::uint64_t>;
  // The query moves into the work step, which fills the page; the second function only turns that
  // page into JSON. The other commands using guarded follow the same split.
  guarded<Page>(
      std::move(c), A::Read, [q = std::move(*query)](lib::Library& l) { return list_body(l, q); },
      [](Page& p) {
        return written_reply([&](Writer& w) {
          w.begin_object();
          w.key("items");
          w.begin_array();
          for (const auto& a : p.first) lib::write_asset_manifest(w, a);
          w.end_array();
          // The total comes from the query itself and not from the number of items written, which
          // the limit may have cut.
          w.key("total");
          w.u64_value(p.second);
          w.end_object();
        });
      });
}

void cmd_get_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  guarded<lib::AssetManifest>(
      std::move(c), A::Read, [id = std::move(*id)](lib::Library& l) { return lib::get_asset_record(l, id); },
      [](lib::AssetManifest& a) { return json_reply(asset_json(a)); });
}

void cmd_rename_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto name = arg_text(c, "name");
  if (!name) return;
  // All arguments are read before c is moved into guarded, since the readers need it.
  auto clash = arg_name_clash(c);
  if (!clash) return;
  guarded<lib::AssetOutcome>(
      std::move(c), A::Write,
      [id = std::move(*id), n = std::move(*name), k = *clash](lib::Library& l) { return rename_body(l, id, n, k); },
      outcome_reply);
}

void cmd_update_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto update = arg_record<AssetUpdate>(c, "update", read_asset_update);
  if (!update) return;
  guarded<lib::AssetManifest>(
      std::move(c), A::Write,
      [id = std::move(*id), u = std::move(*update)](lib::Library& l) { return update_body(l, id, u); },
      [](lib::AssetManifest& a) { return json_reply(asset_json(a)); });
}

void cmd_delete_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  // Copied before c is moved away, because the reply step still needs the undo store.
  auto state = c.state;
  guarded<lib::RecycleEntry>(
      std::move(c), A::Delete, [id = std::move(*id)](lib::Library& l) { return lib::delete_asset(l, id); },
      [state](lib::RecycleEntry& e) {
        // The token is issued outside the library mutex, after the work succeeded.
        return entry_with_token_reply(e, state->undo->issue(e.id));
      });
}

void cmd_export_asset(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto dest = arg_text(c, "destDir");
  if (!dest) return;
  auto clash = arg_name_clash(c);
  if (!clash) return;
  // Reading is enough, since an export does not change the library. The hook is called directly
  // instead of through guarded because the folder check has to sit between it and the work.
  if (!pass_hook(c, A::Read)) return;
  Result<fs::path> folder = [&] {
    // The lock covers only the check against the allowed folders and is released when the lambda
    // returns, so it is not held during the export.
    std::shared_lock lock(c.state->allowed->lock);
    return check_allowed_folder(*dest, c.state->allowed->export_destinations);
  }();
  if (!folder) return reply_error(c, folder.error());
  auto shared = pass_open_guard(c);
  if (!shared) return;
  // The export knows just two behaviours, so every mode other than Refuse is passed on as false.
  const bool refuse = *clash == lib::NameClash::Refuse;
  run_work<std::vector<std::string>>(
      std::move(c), std::move(shared),
      [id = std::move(*id), f = std::move(folder).value(), refuse](lib::Library& l) {
        // Gets the folder returned by the check, not the text the caller sent.
        return lib::export_asset_files(l, id, f, refuse);
      },
      [](std::vector<std::string>& files) {
        return written_reply([&](Writer& w) {
          w.begin_object();
          w.key("files");
          write_text_list(w, files);
          w.end_object();
        });
      });
}

}  // namespace

std::span<const Command> asset_commands() {
  // Static storage keeps the table alive after the return, which the span needs because it does
  // not own its elements. A new command becomes reachable through this list by being added here.
  static constexpr Command kTable[] = {
      {"import", cmd_import},
      {"list_assets", cmd_list_assets},
      {"get_asset", cmd_get_asset},
      {"rename_asset", cmd_rename_asset},
      {"update_asset", cmd_update_asset},
      {"delete_asset", cmd_delete_asset},
      {"export_asset", cmd_export_asset},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
