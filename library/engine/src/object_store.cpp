/*
 * Stores and checks files that are named by the digest of their content. copy_file_verified writes
 * a new file and reads it back, while verify_object hashes a stored object again and moves it to
 * quarantine if the digest no longer matches. The member checks build on verify_object and add the
 * recorded size.
 */
#include "library/object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs_ops.h"

namespace kestrine::library {

// Objects are spread over subfolders by the first two characters of the digest: "ab12..." lies in
// "objects/sha256/ab/ab12...".
std::filesystem::path object_path(const std::filesystem::path& root, std::string_view digest) {
  return root / "objects" / "sha256" / std::string(digest.substr(0, 2)) / std::string(digest);
}

std::filesystem::path quarantine_folder(const std::filesystem::path& root) { return root / "objects" / "quarantine"; }

// Takes ownership of source_fd, so the caller must not close it, even after an error.
Result<WrittenFile> copy_file_verified(const std::filesystem::path& dest, int source_fd) {
  fsops::Fd src(source_fd);
  if (dest.has_parent_path())
    if (auto s = fsops::make_folders(dest.parent_path()); !s) return s.take_error();
  // Create-new: an object name is never written over.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return LibraryError::io(errno);
  fsops::Fd dst(out);
  auto copied = copy_hashing(src.release(), dst.get());
  if (!copied) return copied.take_error();
  // Flush before closing, so that a delayed write error shows up here and not after success was
  // reported.
  if (::fsync(dst.get()) != 0) return LibraryError::io(errno);
  if (auto c = fsops::close_fd(dst.release()); !c) return c.take_error();
  return verify_written_file(dest, copied->digest, copied->bytes);
}

// Hashes the file afresh from its path, so it checks what can be read back and not what the writer
// believed it wrote.
Result<WrittenFile> verify_written_file(const std::filesystem::path& path, std::string_view digest,
                                        std::uint64_t bytes) {
  auto h = hash_file(path);
  if (!h) return h.take_error();
  if (h->digest != digest || h->bytes != bytes)
    return LibraryError::hash_mismatch("staged file changed between write and re-read (" + content_hash(digest) +
                                       ")");
  return WrittenFile{path, std::move(h->digest), h->bytes};
}

// Returns the object's size. On a mismatch the file is moved away before the error is returned, so
// the next check of that digest reports it as not found.
Result<std::uint64_t> verify_object(const std::filesystem::path& root, std::string_view digest) {
  auto path = object_path(root, digest);
  auto h = hash_file(path);
  if (!h) {
    if (h.error().os_error() == ENOENT) return LibraryError::not_found("object " + content_hash(digest));
    return h.take_error();
  }
  if (h->digest != digest) {
    if (auto q = quarantine_object(root, path, digest); !q) return q.take_error();
    return LibraryError::hash_mismatch("object " + content_hash(digest));
  }
  return h->bytes;
}

Status quarantine_object(const std::filesystem::path& root, const std::filesystem::path& object_file,
                         std::string_view digest) {
  auto folder = quarantine_folder(root);
  if (auto s = fsops::make_folders(folder); !s) return s.take_error();
  // Takes the first free number, "<digest>.1", then ".2" and so on, so earlier quarantined copies
  // of the same digest are kept. lstat makes a dangling symlink count as taken too.
  for (unsigned long long n = 1;; ++n) {
    auto candidate = folder / (std::string(digest) + "." + std::to_string(n));
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (::rename(object_file.c_str(), candidate.c_str()) != 0) return LibraryError::io(errno);
      return {};
    }
  }
}

Status verify_member(const std::filesystem::path& root, const Member& member) {
  auto digest = parse_hash(member.hash);
  if (!digest) return digest.take_error();
  auto size = verify_object(root, *digest);
  if (!size) return size.take_error();
  // The content matches its digest here, so it is the member's recorded size that disagrees; the
  // object stays in place.
  if (*size != member.bytes) return LibraryError::hash_mismatch("object " + member.hash + " has the wrong size");
  return {};
}

std::string member_failure_text(const Member& member, const LibraryError& error) {
  return member.path + ": " + error.message();
}

// Runs the full check, with its possible move to quarantine, and returns an empty string when the
// member is fine.
std::string member_failure_text(const std::filesystem::path& root, const Member& member) {
  auto s = verify_member(root, member);
  if (s) return {};
  return member_failure_text(member, s.error());
}

}  // namespace kestrine::library
