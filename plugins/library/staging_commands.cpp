// Bytes into the library and back: staged uploads (in one body, or begun, appended in
// pieces, finished or aborted) and object reads (whole, or a piece at a time).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>

#include "base64.h"
#include "command_frame.h"
#include "commands.h"
#include "library/commit.h"
#include "library/flush.h"
#include "library/hash.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "read_hash.h"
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
// Staging and object reads.

constexpr std::uint64_t kPieceLimit = 1048576;
constexpr std::uint64_t kPieceTextLimit = 1398104;
constexpr std::uint64_t kUploadLimit = 536870912;
constexpr std::size_t kWriteChunk = 262144;

Reply staged_reply(const StagedObject& s) {
  return written_reply([&](Writer& w) {
    w.begin_object();
    w.key("id");
    w.string_value(s.id);
    w.key("hash");
    w.string_value(lib::content_hash(s.digest));
    w.key("bytes");
    w.u64_value(s.bytes);
    w.end_object();
  });
}

LibraryError staged_not_found(std::string_view id) { return LibraryError::not_found("staged upload " + std::string(id)); }

Status create_parents(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return LibraryError::io(ec.value());
  return {};
}

// Reads the written file back and proves it holds what was written.
Status verify_staged_file(const fs::path& path, const std::string& digest, std::uint64_t bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LibraryError::io(errno);
  auto read = read_and_hash(fd);
  ::close(fd);
  if (!read) return read.take_error();
  if (read->digest != digest || read->bytes != bytes) {
    return LibraryError::hash_mismatch("staged file changed between write and re-read (" + lib::content_hash(digest) + ")");
  }
  return {};
}

// The stage_bytes body for the bodies of a batch: each file is created and written while
// it is hashed, as a lone one is; then all are flushed side by side, closed and read back.
// Each result is what a lone body would give.
std::vector<Result<StagedObject>> stage_bytes_batch(lib::Library& l,
                                                    const std::vector<std::shared_ptr<const shell::Bytes>>& inputs) {
  struct Staging {
    StagedObject s;
    fs::path path;
    bool existed = false;
    int fd = -1;
    std::future<std::string> digest;
    std::optional<LibraryError> error;
  };
  std::vector<Staging> all(inputs.size());
  auto fail = [](Staging& g, LibraryError e) {
    if (g.fd >= 0) ::close(g.fd);
    g.fd = -1;
    if (g.digest.valid()) g.digest.wait();
    if (!g.existed) ::unlink(g.path.c_str());
    g.error = std::move(e);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Staging& g = all[i];
    const std::uint8_t* data = inputs[i]->data();
    const std::size_t n = inputs[i]->size();
    g.s.id = lib::new_uuid_v4();
    auto path = lib::staged_upload_path(l.root, g.s.id);
    if (!path) {
      g.error = path.take_error();
      continue;
    }
    g.path = std::move(*path);
    std::error_code ec;
    g.existed = fs::exists(g.path, ec);
    if (auto st = create_parents(g.path); !st) {
      fail(g, st.take_error());
      continue;
    }
    g.fd = ::open(g.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (g.fd < 0) {
      int e = errno;
      if (e == EEXIST) g.existed = true;  // not ours: leave it
      fail(g, LibraryError::io(e));
      continue;
    }
    // The digest is computed beside the writes (the bytes are already in memory), so the
    // hash pass costs no time of its own; a body of one write is hashed here, as a thread
    // would cost more than its hash.
    auto hash = [data, n] {
      lib::Sha256 sha;
      for (std::size_t off = 0; off < n; off += kWriteChunk) sha.update(data + off, std::min(kWriteChunk, n - off));
      return sha.finish_hex();
    };
    g.digest = std::async(n <= kWriteChunk ? std::launch::deferred : std::launch::async, hash);
    for (std::size_t off = 0; off < n; off += kWriteChunk) {
      std::size_t len = std::min(kWriteChunk, n - off);
      if (auto st = lib::write_all_retrying(g.fd, data + off, len); !st) {
        fail(g, st.take_error());
        break;
      }
    }
  }
  // Start the writeback of every file before waiting on any (see write_record_files).
  if (all.size() > 1) {
    for (const auto& g : all) {
      if (!g.error) (void)::sync_file_range(g.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
  }
  std::vector<int> fds;
  for (const auto& g : all) {
    if (!g.error) fds.push_back(g.fd);
  }
  const std::vector<int> flushed = lib::flush_files(fds);
  std::vector<Result<StagedObject>> out;
  out.reserve(all.size());
  for (std::size_t i = 0, k = 0; i < all.size(); ++i) {
    Staging& g = all[i];
    if (!g.error) {
      if (const int e = flushed[k++]; e != 0) {
        fail(g, LibraryError::io(e));
      } else {
        int fd = std::exchange(g.fd, -1);
        if (::close(fd) != 0) {
          fail(g, LibraryError::io(errno));
        } else {
          g.s.digest = g.digest.get();
          g.s.bytes = inputs[i]->size();
          if (auto st = verify_staged_file(g.path, g.s.digest, g.s.bytes); !st) fail(g, st.take_error());
        }
      }
    }
    if (g.error) {
      out.emplace_back(std::move(*g.error));
    } else {
      out.emplace_back(std::move(g.s));
    }
  }
  return out;
}

Result<std::string> stage_begin_body(lib::Library& l, UploadDigests& digests) {
  std::string id = lib::new_uuid_v4();
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  if (auto st = create_parents(*part); !st) return st.take_error();
  int fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return LibraryError::io(errno);
  ::close(fd);
  digests[id] = std::make_unique<UploadDigest>();
  return id;
}

Result<std::uint64_t> stage_append_body(lib::Library& l, UploadDigests& digests, const std::string& id,
                                        std::uint64_t offset, std::vector<std::uint8_t> piece) {
  if (piece.size() > kPieceLimit) {
    return LibraryError::too_large("a piece of " + fmt_u64(piece.size()) + " bytes is over the " +
                                   fmt_u64(kPieceLimit) + " byte limit");
  }
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  int fd = ::open(part->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? staged_not_found(id) : LibraryError::io(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return LibraryError::io(e);
  }
  const std::uint64_t size = std::uint64_t(st.st_size);
  if (size != offset) {
    ::close(fd);
    return LibraryError::invalid("staged upload " + id + " has " + fmt_u64(size) + " bytes, not " + fmt_u64(offset));
  }
  if (offset + piece.size() > kUploadLimit) {
    ::close(fd);
    ::unlink(part->c_str());
    digests.erase(id);
    return LibraryError::too_large("an upload over " + fmt_u64(kUploadLimit) + " bytes");
  }
  // The running digest holds only while it has seen every byte of the file: one that
  // missed some (the file grew by other means, or this process did not begin the upload)
  // is dropped, and finishing then hashes the file alone.
  auto it = digests.find(id);
  if (it != digests.end() && it->second->bytes() != offset) {
    digests.erase(it);
    it = digests.end();
  }
  if (it == digests.end() && offset == 0) it = digests.emplace(id, std::make_unique<UploadDigest>()).first;
  if (auto w = lib::write_all_retrying(fd, piece.data(), piece.size()); !w) {
    ::close(fd);
    if (it != digests.end()) digests.erase(it);
    return w.take_error();
  }
  // Start writing the piece out now, so the flush when the upload finishes has little left.
  ::sync_file_range(fd, off_t(offset), off_t(piece.size()), SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) {
    if (it != digests.end()) digests.erase(it);
    return LibraryError::io(errno);
  }
  const std::uint64_t size_after = offset + piece.size();
  if (it != digests.end()) it->second->add(std::make_shared<const std::vector<std::uint8_t>>(std::move(piece)));
  return size_after;
}

// The ".part" becomes the finished upload by a rename rather than a copy: its bytes were
// hashed as they were appended, so the one re-read after the flush proves the file.
Result<StagedObject> stage_finish_body(lib::Library& l, UploadDigests& digests, const std::string& id) {
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  std::unique_ptr<UploadDigest> running;
  if (auto it = digests.find(id); it != digests.end()) {
    running = std::move(it->second);
    digests.erase(it);
  }
  auto target = lib::staged_upload_path(l.root, id);
  if (!target) return target.take_error();
  int fd = ::open(part->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? staged_not_found(id) : LibraryError::io(errno);
  auto finished = [&]() -> Result<StagedObject> {
    if (::fsync(fd) != 0) return LibraryError::io(errno);
    auto read = read_and_hash(fd);
    if (!read) return read.take_error();
    if (running) {
      std::string digest = running->finish_hex();
      if (read->digest != digest || read->bytes != running->bytes()) {
        return LibraryError::hash_mismatch("staged file changed between write and re-read (" +
                                           lib::content_hash(digest) + ")");
      }
    }
    // Finishing counts as writing it, for the age at which unclaimed uploads are collected.
    if (::futimens(fd, nullptr) != 0) return LibraryError::io(errno);
    // Never over an existing finished upload, as creating it anew would not.
    if (::renameat2(AT_FDCWD, part->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0)
      return LibraryError::io(errno);
    return StagedObject{id, std::move(read->digest), read->bytes};
  }();
  ::close(fd);
  if (!finished) ::unlink(part->c_str());
  return finished;
}

Result<bool> stage_abort_body(lib::Library& l, UploadDigests& digests, const std::string& id) {
  auto part = lib::staged_upload_part_path(l.root, id);
  if (!part) return part.take_error();
  digests.erase(id);
  if (::unlink(part->c_str()) == 0) return true;
  if (errno != ENOENT) return LibraryError::io(errno);
  // Gone because a finish won the race (or came first): the upload stays, so saying it
  // was discarded would be false.
  auto target = lib::staged_upload_path(l.root, id);
  if (!target) return target.take_error();
  struct stat st;
  if (::lstat(target->c_str(), &st) == 0) return LibraryError::invalid("staged upload " + id + " is already finished");
  return true;
}

LibraryError object_not_found(std::string_view hash) { return LibraryError::not_found("object " + std::string(hash)); }

// The object is verified from its file and then sent from that same open file, piece by
// piece: no buffer of the object's size is written. Objects never change under their
// name, so what is sent is what was hashed.
Result<std::shared_ptr<const shell::FileBody>> read_object_body(lib::Library& l, const std::string& hash) {
  auto digest = lib::parse_hash(hash);
  if (!digest) return digest.take_error();
  const fs::path path = lib::object_path(l.root, *digest);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? object_not_found(hash) : LibraryError::io(errno);
  auto read = read_and_hash(fd);
  if (!read) {
    ::close(fd);
    return read.take_error();
  }
  auto body = std::make_shared<const shell::FileBody>(fd, read->bytes);
  if (read->digest != *digest) return LibraryError::hash_mismatch("object " + hash);
  return body;
}

struct ObjectChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t total = 0;
};

Result<ObjectChunk> read_object_chunk_body(lib::Library& l, const std::string& hash, std::uint64_t offset,
                                           std::uint64_t len) {
  auto digest = lib::parse_hash(hash);
  if (!digest) return digest.take_error();
  const fs::path path = lib::object_path(l.root, *digest);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? object_not_found(hash) : LibraryError::io(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LibraryError::io(errno);
  ObjectChunk chunk;
  chunk.total = std::uint64_t(st.st_size);
  if (offset == 0) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return LibraryError::io(errno);
    auto h = read_and_hash(fd);
    if (!h) return h.take_error();
    if (h->digest != *digest) return LibraryError::hash_mismatch("object " + hash);
  }
  if (offset > chunk.total) {
    return LibraryError::invalid("offset " + fmt_u64(offset) + " is past the end of object " + hash + " (" +
                                 fmt_u64(chunk.total) + " bytes)");
  }
  const std::uint64_t want = std::min({len, kPieceLimit, chunk.total - offset});
  chunk.data.resize(want);
  std::uint64_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, chunk.data.data() + got, want - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LibraryError::io(errno);
    }
    if (n == 0) break;
    got += std::uint64_t(n);
  }
  chunk.data.resize(got);
  return chunk;
}

// ---------------------------------------------------------------------------------------
// The commands.

void cmd_stage_bytes(Call&& c) {
  if (!pass_hook(c, A::Write)) return;
  auto input = std::make_shared<shell::Bytes>();
  if (c.req.raw_body) {
    *input = std::move(c.req.body);
  } else {
    const Json& v = c.req.args;
    if (v.is_array() && v.size() > kPieceLimit) {
      return reply_error(c, LibraryError::too_large("a JSON byte array over " + fmt_u64(kPieceLimit) +
                                                    " bytes; stage it in pieces"));
    }
    bool ok = v.is_array();
    if (ok) {
      input->reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
          ok = false;
          break;
        }
        input->push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
      }
    }
    if (!ok) return reply_error(c, LibraryError::invalid("stage_bytes takes a binary body"));
  }
  auto shared = pass_open_guard(c);
  if (!shared) return;
  // Bodies that wait together are written and flushed as one batch, beside the library's
  // other work: each writes only a new upload of its own fresh name.
  run_batched_work(std::move(c), std::move(shared), &SharedLibrary::stages, &SharedLibrary::stage_mutex,
                   std::shared_ptr<const shell::Bytes>(input), stage_bytes_batch, staged_reply);
}

void cmd_stage_begin(Call&& c) {
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;  // used under the library mutex only
  run_work<std::string>(
      std::move(c), std::move(shared), [digests](lib::Library& l) { return stage_begin_body(l, *digests); },
      [](std::string& id) { return written_reply([&](Writer& w) { w.string_value(id); }); });
}

void cmd_stage_append(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto offset = arg_count(c, "offset");
  if (!offset) return;
  // The piece is decoded where it lies in the arguments rather than from a copy of its
  // megabyte of text; the shell's reader still words a missing or mistyped one.
  const Json* chunk = arg_json(c, "chunk");
  if (!chunk) return;
  if (!chunk->is_string()) {
    (void)arg_text(c, "chunk");
    return;
  }
  const std::string& text = chunk->get_ref<const std::string&>();
  if (!pass_hook(c, A::Write)) return;
  if (text.size() > kPieceTextLimit) {
    return reply_error(c, LibraryError::too_large("a piece over " + fmt_u64(kPieceLimit) + " bytes"));
  }
  auto piece = base64_decode_strict(text);
  if (!piece) return reply_error(c, LibraryError::invalid("a staged piece isn't base64"));
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<std::uint64_t>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id), off = *offset, p = std::move(*piece)](lib::Library& l) mutable {
        return stage_append_body(l, *digests, id, off, std::move(p));
      },
      [](std::uint64_t& n) { return written_reply([&](Writer& w) { w.u64_value(n); }); });
}

void cmd_stage_finish(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<StagedObject>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id)](lib::Library& l) { return stage_finish_body(l, *digests, id); }, staged_reply);
}

void cmd_stage_abort(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  if (!pass_hook(c, A::Write)) return;
  auto shared = pass_open_guard(c);
  if (!shared) return;
  UploadDigests* digests = &shared->uploads;
  run_work<bool>(
      std::move(c), std::move(shared),
      [digests, id = std::move(*id)](lib::Library& l) { return stage_abort_body(l, *digests, id); },
      [](bool&) { return null_reply(); });
}

void cmd_read_object(Call&& c) {
  auto hash = arg_text(c, "hash");
  if (!hash) return;
  guarded<std::shared_ptr<const shell::FileBody>>(
      std::move(c), A::Read, [h = std::move(*hash)](lib::Library& l) { return read_object_body(l, h); },
      [](std::shared_ptr<const shell::FileBody>& body) { return Reply::raw_file(std::move(body)); });
}

void cmd_read_object_chunk(Call&& c) {
  auto hash = arg_text(c, "hash");
  if (!hash) return;
  auto offset = arg_count(c, "offset");
  if (!offset) return;
  auto len = arg_count(c, "len");
  if (!len) return;
  guarded<ObjectChunk>(
      std::move(c), A::Read,
      [h = std::move(*hash), o = *offset, n = *len](lib::Library& l) { return read_object_chunk_body(l, h, o, n); },
      [](ObjectChunk& ch) {
        return written_reply([&](Writer& w) {
          w.begin_object();
          w.key("data");
          w.string_value(base64_encode(ch.data.data(), ch.data.size()));
          w.key("total");
          w.u64_value(ch.total);
          w.end_object();
        });
      });
}

}  // namespace

std::span<const Command> staging_commands() {
  static constexpr Command kTable[] = {
      {"stage_bytes", cmd_stage_bytes},
      {"stage_begin", cmd_stage_begin},
      {"stage_append", cmd_stage_append},
      {"stage_finish", cmd_stage_finish},
      {"stage_abort", cmd_stage_abort},
      {"read_object", cmd_read_object},
      {"read_object_chunk", cmd_read_object_chunk},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
