// Record files on disk: the atomic write (".tmp-<uuid>", flush, rename) and the record
// writers that keep the in-memory maps in step with the files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/records.h"
#include "library/result.h"

namespace kestrine::library {

// "<id>.json", or Corrupt "record id {} is not a UUID" unless the id is canonical.
Result<std::string> record_file_name(std::string_view id);

// How far a write goes to make the rename itself survive power loss.
enum class Durability { Flush, FlushAndFolder };

// Writes `bytes` to folder/.tmp-<uuid> (create-new), flushes, closes and renames it over
// folder/file_name. On failure the temporary file is removed and the target is untouched.
// With FlushAndFolder the folder is fsynced after the rename.
Status write_record_file(const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes,
                         Durability durability = Durability::FlushAndFolder);

// One record of a write in steps.
struct RecordWrite {
  std::filesystem::path folder;
  std::string file_name;
  std::string bytes;
};
// Records written in steps, one record per owner i in each step (the same owners in every
// step). All temporary files of all steps are written and flushed together; then step by
// step each record is put in place, and after a step marked `flush` every folder renamed
// into since the last such step is flushed: that step (and any unflushed one before it) is
// durable before the next one's records are in place. A record of step s > 0 is put in
// place only when its owner's record of step s - 1 was and `go(s, i)` agrees; otherwise
// its temporary file is removed. `folders` are flushed together with the temporary files,
// before any record is put in place (files the records name, made elsewhere); when one of
// them cannot be, no record is. One status per step and owner.
struct RecordStep {
  std::vector<RecordWrite> writes;
  bool flush = true;
};
using StepGate = std::function<bool(std::size_t step, std::size_t owner)>;
std::vector<std::vector<Status>> write_record_steps(const std::vector<RecordStep>& steps,
                                                    const StepGate& go = [](std::size_t, std::size_t) { return true; },
                                                    const std::vector<std::filesystem::path>& folders = {});
// The folder, file name and bytes that write_op / write_asset would write.
Result<RecordWrite> record_write_of(const Library& lib, const Op& op);
Result<RecordWrite> record_write_of(const Library& lib, const AssetManifest& asset);

// Record writers: name, serialise, atomic write, then the map.
Status write_asset(Library& lib, const AssetManifest& r);
Status write_recycle_entry(Library& lib, const RecycleEntry& r);
Status write_op(Library& lib, const Op& r);
Status write_device(Library& lib, const DeviceInstance& r);
// Derives the id from the key; an existing marker of that id is success without a write.
Status write_legacy_marker(Library& lib, std::string_view legacyKey, std::string_view entryId);
Status write_library_info(const std::filesystem::path& root, const LibraryInfo& info);

// Removes folder/<id>.json (a missing file counts as removed), then the map entry.
Status remove_record(Library& lib, RecordFolder folder, std::string_view id);

// Reads a whole regular file; Io on failure (a FIFO or folder is refused, never waited on).
Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace kestrine::library
