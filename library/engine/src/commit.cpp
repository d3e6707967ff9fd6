/*
 * Brings an operation's member files into the content-addressed object store. plan_asset_members
 * checks the request and changes nothing; record_moves then hashes the sources that will be moved;
 * commit_members gathers each member to a known digest and places it as an object. The digest of
 * the content names the object, so equal files share one object. Files and moves pass through a
 * staging folder named by the operation, while finished uploads are used where they lie.
 * clean_staging clears both and belongs after the commit, since a retry still needs the uploads.
 */
#include "library/commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "fault_points.h"
#include "library/hash.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/recovery.h"

namespace kestrine::library {
namespace {

constexpr int kObjectAttempts = 3;

bool is_absolute_text(std::string_view p) { return !p.empty() && p.front() == '/'; }

// True when `path` lies at or below `folder`, component by component.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // The comparison is on text after normalising, without touching the disk: /lib/../x becomes /x
  // and is outside /lib, and /library does not match /lib because whole components are compared.
  auto pn = path.lexically_normal();
  auto fn = folder.lexically_normal();
  auto pi = pn.begin();
  for (auto fi = fn.begin(); fi != fn.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == pn.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

Status make_folders(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return LibraryError::io(ec.value());
  return {};
}

struct Gathered {
  std::string digest;
  std::uint64_t bytes = 0;
};

Result<Gathered> gather_file(const std::filesystem::path& staging, const std::string& source) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a FIFO from hanging the open.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return LibraryError::not_found("source " + source);
    if (errno == ELOOP) return LibraryError::invalid_path("source " + source + " is not a file");
    return LibraryError::io(errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the code of the failed fstat is saved first.
    int e = errno;
    ::close(fd);
    return LibraryError::io(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return LibraryError::invalid_path("source " + source + " is not a file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto w = copy_file_verified(staging, fd);
  if (!w) {
    // EEXIST means the staging name was already taken before this copy, so that file is not ours
    // to remove; after other failures a partial copy may be left.
    if (w.error().os_error() != EEXIST) (void)remove_if_present(staging);
    return w.take_error();
  }
  return Gathered{w->digest, w->bytes};
}

// A finished upload never changes (stage_bytes and stage_finish only make new names), so
// it is hashed where it lies and linked into the store from there: no staging folder is
// made and removed for it, and the upload stays for a retry until the import commits.
Result<Gathered> gather_staged(const std::filesystem::path& upload) {
  auto h = hash_file(upload);
  if (!h) return h.take_error();
  return Gathered{h->digest, h->bytes};
}

// Takes the source into staging by renaming it, or by copying when the rename fails, and accepts
// it only if it still matches the digest and size that record_moves noted earlier.
Result<Gathered> gather_move(const std::filesystem::path& folder, const std::filesystem::path& staging,
                             const MemberInput& m, std::uint64_t index, const std::vector<MoveRecord>& moves) {
  const MoveRecord* rec = nullptr;
  for (const auto& r : moves) {
    if (r.index == index) {
      rec = &r;
      break;
    }
  }
  if (rec == nullptr) return LibraryError::invalid("move " + m.source.value + " was not recorded first");
  auto digest = parse_hash(rec->hash);
  if (!digest) return digest.take_error();
  if (auto st = make_folders(folder); !st) return st.take_error();
  int e = 0;
  if (faults::hit("commit.move-cross-device") != faults::Hit::none) {
    e = EXDEV;  // test seam: behave as if the source lay on another volume
  } else if (::rename(rec->from.c_str(), staging.c_str()) != 0) {
    e = errno;
  }
  if (e == 0) {
    LIBRARY_FAULT_POINT("commit.moved");
    // The rename kept the file's content but promised nothing about it being on disk, so it is
    // flushed before it is checked and linked.
    int fd = ::open(staging.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return LibraryError::io(errno);
    if (::fsync(fd) != 0) {
      int fe = errno;
      ::close(fd);
      return LibraryError::io(fe);
    }
    if (::close(fd) != 0) return LibraryError::io(errno);
    auto v = verify_written_file(staging, *digest, rec->bytes);
    if (!v) return v.take_error();
    return Gathered{std::string(*digest), rec->bytes};
  }
  // Any other rename failure, such as EXDEV for a source on another volume, falls through to a
  // copy; the source is not removed here.
  if (e == ENOENT) return LibraryError::not_found("source " + rec->from);
  int fd = ::open(rec->from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LibraryError::io(errno);
  auto w = copy_file_verified(staging, fd);
  if (!w) {
    if (w.error().os_error() != EEXIST) (void)remove_if_present(staging);
    return w.take_error();
  }
  // The copy's own digest and size are compared with the recorded ones, which catches a source
  // edited between record_moves and this read.
  if (w->digest != *digest || w->bytes != rec->bytes) {
    return LibraryError::hash_mismatch(rec->from + " changed while it was being moved");
  }
  return Gathered{w->digest, w->bytes};
}

// Puts the staging file in place as the object of its digest, never writing over a file;
// the staging file is removed after, unless it is to be kept (a staged upload).
Status place_object(const std::filesystem::path& root, const std::filesystem::path& staging,
                    const std::string& digest, bool keep_staging = false) {
  auto done = [&] { return keep_staging ? Status{} : remove_if_present(staging); };
  auto obj = object_path(root, digest);
  std::error_code ec;
  if (!std::filesystem::is_directory(obj.parent_path(), ec)) {
    if (auto st = make_folders(obj.parent_path()); !st) return st;
  }
  for (int attempt = 0; attempt < kObjectAttempts; ++attempt) {
    auto st = link_or_copy(staging, obj);
    if (st) {
      LIBRARY_FAULT_POINT("commit.object-placed");
      return done();
    }
    if (st.error().os_error() != EEXIST) return st;
    // The name is taken. If the object there hashes to the digest, the content is already stored
    // and the staging file is surplus; if it cannot be read or differs, it is quarantined and the
    // link is tried again.
    auto h = hash_file(obj);
    if (h && h->digest == digest) return done();
    if (auto q = quarantine_object(root, obj, digest); !q) return q;
  }
  return LibraryError::corrupt("object " + content_hash(digest) + " keeps reappearing with the wrong content");
}

}  // namespace

std::filesystem::path staging_folder(const std::filesystem::path& root, std::string_view op_id) {
  return root / "staging" / std::string(op_id);
}

Result<std::filesystem::path> staged_upload_path(const std::filesystem::path& root, std::string_view id) {
  // A canonical UUID holds no slash or dot, so the id cannot lead the joined path out of the
  // uploads folder.
  if (!is_canonical_uuid(id)) return LibraryError::invalid("staged upload id " + std::string(id));
  return root / "staging" / "uploads" / std::string(id);
}

Result<std::filesystem::path> staged_upload_part_path(const std::filesystem::path& root, std::string_view id) {
  if (!is_canonical_uuid(id)) return LibraryError::invalid("staged upload id " + std::string(id));
  return root / "staging" / "uploads" / (std::string(id) + ".part");
}

// Refuses a request whose members cannot form one asset, before anything is written. A source may
// still change afterwards, so the gather functions report their own errors when they open it.
Status plan_asset_members(const std::filesystem::path& root, const std::vector<MemberInput>& members,
                          bool allow_moves) {
  if (members.empty()) return LibraryError::invalid("an asset needs at least one member");
  std::unordered_set<std::string> paths;
  std::vector<std::string> normal;
  normal.reserve(members.size());
  for (const auto& m : members) {
    if (auto st = check_member_path(m.path); !st) return st;
    // Paths are compared in normal form without regard to case, so Data/a.txt and data/A.txt count
    // as the same member.
    std::string n = normalize_name(m.path, true);
    if (!paths.insert(n).second) return LibraryError::invalid_path(m.path + " appears twice");
    normal.push_back(std::move(n));
    const std::string& src = m.source.value;
    switch (m.source.kind) {
      case MemberSource::Kind::File:
        if (!is_absolute_text(src)) return LibraryError::invalid_path("source " + src + " is not absolute");
        break;
      case MemberSource::Kind::Staged: {
        auto p = staged_upload_path(root, src);
        if (!p) return p.take_error();
        struct stat st;
        if (::stat(p->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
          return LibraryError::not_found("staged upload " + src);
        }
        break;
      }
      case MemberSource::Kind::Move: {
        if (!allow_moves) {
          return LibraryError::invalid(src + ": only a binned app item or a legacy entry can move a file");
        }
        if (!is_absolute_text(src)) return LibraryError::invalid_path("source " + src + " is not absolute");
        if (lies_inside(src, root)) return LibraryError::invalid_path(src + " is inside the library");
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0) {
          if (errno == ENOENT) return LibraryError::not_found("source " + src);
          return LibraryError::io(errno);
        }
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
          return LibraryError::invalid_path("source " + src + " is not a plain file");
        }
        break;
      }
    }
  }
  // The first move takes the file away, so a second one with the same source would find nothing to
  // rename.
  std::unordered_set<std::string> moved;
  for (const auto& m : members) {
    if (m.source.kind != MemberSource::Kind::Move) continue;
    if (!moved.insert(m.source.value).second) return LibraryError::invalid_path(m.source.value + " moves twice");
  }
  // A second pass is needed because a member may come before the one it clashes with. For a/b/c
  // the slashes at 1 and 3 test a and a/b; if either is itself a member, it would have to be both
  // a file and a folder.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& n = normal[i];
    for (std::size_t k = 0; k < n.size(); ++k) {
      if (n[k] == '/' && paths.contains(n.substr(0, k))) {
        return LibraryError::invalid_path(members[i].path + " is inside another member's path");
      }
    }
  }
  return {};
}

// Hashes each source while it is still in place. The index is the member's position in the whole
// list, not among the moves: a File followed by a Move gives one record with index 1, the value
// gather_move searches for.
Result<std::vector<MoveRecord>> record_moves(const std::vector<MemberInput>& members) {
  std::vector<MoveRecord> out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    if (m.source.kind != MemberSource::Kind::Move) continue;
    auto h = hash_file(m.source.value);
    if (!h) return h.take_error();
    out.push_back({i, m.source.value, content_hash(h->digest), h->bytes});
  }
  return out;
}

// Works through the members in order and stops at the first failure; objects already placed stay
// in the store. The results line up with the input, one Member for each MemberInput.
Result<std::vector<Member>> commit_members(Library& lib, std::string_view op_id,
                                           const std::vector<MemberInput>& members,
                                           const std::vector<MoveRecord>& moves) {
  const auto folder = staging_folder(lib.root, op_id);
  std::vector<Member> out;
  out.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    // The position is unique within the operation, so two members never share a staging name.
    auto staging = folder / std::to_string(i);
    Result<Gathered> g = LibraryError::invalid("unreachable");
    switch (m.source.kind) {
      case MemberSource::Kind::File:
        if (auto st = make_folders(folder); !st) return st.take_error();
        g = gather_file(staging, m.source.value);
        break;
      case MemberSource::Kind::Staged: {
        auto upload = staged_upload_path(lib.root, m.source.value);
        if (!upload) return upload.take_error();
        // The upload itself plays the part of the staging file, so place_object is told below to
        // keep it.
        staging = std::move(*upload);
        g = gather_staged(staging);
        break;
      }
      case MemberSource::Kind::Move: g = gather_move(folder, staging, m, i, moves); break;
    }
    if (!g) return g.take_error();
    LIBRARY_FAULT_POINT("commit.staged");
    const bool keep = m.source.kind == MemberSource::Kind::Staged;
    if (auto st = place_object(lib.root, staging, g->digest, keep); !st) return st.take_error();
    out.push_back({m.path, content_hash(g->digest), g->bytes, m.role});
  }
  return out;
}

std::vector<std::string> member_hashes(const std::vector<Member>& members) {
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(m.hash);
  return out;
}

Status check_object_size(const std::filesystem::path& root, const std::vector<Member>& members) {
  for (const auto& m : members) {
    auto d = parse_hash(m.hash);
    if (!d) return d.take_error();
    struct stat st;
    if (::stat(object_path(root, *d).c_str(), &st) != 0) return LibraryError::not_found("object " + m.hash);
    if (static_cast<std::uint64_t>(st.st_size) != m.bytes) {
      return LibraryError::hash_mismatch("object " + m.hash + " has the wrong size");
    }
  }
  return {};
}

// Leftovers are not worth failing for, so errors are dropped. Of the sources only staged uploads
// are removed; File and Move sources are not touched here.
void clean_staging(const std::filesystem::path& root, std::string_view op_id, const std::vector<MemberInput>& members) {
  std::error_code ec;
  std::filesystem::remove_all(staging_folder(root, op_id), ec);
  for (const auto& m : members) {
    if (m.source.kind != MemberSource::Kind::Staged) continue;
    if (auto p = staged_upload_path(root, m.source.value)) (void)remove_if_present(*p);
  }
}

}  // namespace kestrine::library
