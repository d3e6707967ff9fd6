// PO-33 commands and the managed state they share. The command bodies are not built
// yet: each reads its arguments and answers the Po33Error "internal" saying so.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace kestrine::po33 {

// The error of every PO-33 command: {code, detail, take}, "take" only when set.
struct Po33Error {
  std::string code;
  std::string detail;
  std::optional<std::uint32_t> take;

  shell::OrderedJson to_json() const;
};

// A staged upload: the bytes received so far and the total declared at the start.
struct StagedUpload {
  shell::Bytes bytes;
  std::uint64_t total = 0;
};

// Managed state: staged uploads by id (from 1 upward).
struct Uploads {
  std::mutex mutex;
  std::map<std::uint32_t, StagedUpload> uploads;
  std::uint32_t next_id = 0;
};

// One kept recording; its decoder state comes with the decode commands.
struct Take {};

// Managed state: kept items by id (from 1 upward), shared so a merge can run outside
// the lock.
template <class T>
struct Store {
  std::mutex mutex;
  std::map<std::uint32_t, std::shared_ptr<T>> items;
  std::uint32_t next_id = 0;
};

// Removes one kept take; the reference goes with the returned pointer.
std::shared_ptr<Take> take_store_remove(std::map<std::uint32_t, std::shared_ptr<Take>>& takes, std::uint32_t id);

// Inline commands: run to completion on the calling thread.
void po33_upload_begin(shell::Request& req, Uploads& uploads);
void po33_upload_chunk(shell::Request& req, Uploads& uploads);
void po33_upload_discard(shell::Request& req, Uploads& uploads);
// Reads ids (list of u32), removes every listed take under one lock, answers null.
void po33_discard_takes(shell::Request& req, Store<Take>& takes);

// Task commands: move the request into a task on the async runtime and return at once;
// the task answers the request when it ends.
void spawn_po33_decode_wav(shell::Request req);
void spawn_po33_decode_take(shell::Request req);
void spawn_po33_inspect(shell::Request req);
void spawn_po33_export_sound(shell::Request req);
void spawn_po33_object_bytes(shell::Request req);

}  // namespace kestrine::po33
