/*
 * Copies stored objects out to a chosen folder under readable names. One member becomes a single
 * file, and several become a folder that holds them at their member paths. export_members cleans
 * the name, claims a free target by creating it, then copies each object while hashing it, and
 * removes the target again if a later step fails. The two entry points at the end look up an asset
 * or a recycle entry and hand over its name and members.
 */
#include "library/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <unicode/utf8.h>

#include "fs_ops.h"
#include "library/hash.h"
#include "library/object_store.h"
#include "library/paths_names.h"
#include "library/queries.h"

namespace kestrine::library {

// Makes one file name out of free text: control characters and those that some file systems refuse
// become underscores, and trailing full stops and spaces go. For example "a/b:c. " gives "a_b_c".
std::string safe_export_name(std::string_view name) {
  std::string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(name.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(name.data(), i, n, c);
    bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': bad = true; break;
      default: break;
    }
    if (bad)
      out += '_';
    else if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // A name left empty, or one that would be hidden by its leading full stop, gets an underscore:
  // .env becomes _.env, while .. is first trimmed to nothing and ends as a lone underscore.
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out;
}

std::string export_extension(std::string_view member_path) {
  auto slash = member_path.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? member_path : member_path.substr(slash + 1);
  auto dot = seg.rfind('.');
  // Only the last segment counts, and a leading dot starts a name, not an extension: dir/a.tar.gz
  // gives .gz, dir/.env gives nothing.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(seg.substr(dot));
}

namespace {

// The longest prefix of `text` of at most `bytes` bytes that ends on a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so it moves back.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

// Shortens the base before the suffix: with a limit of 255 and the suffix " 2.txt" of 6 bytes, the
// base gets 249.
std::string fit_export_name(std::string_view base, std::string_view suffix, std::size_t limit) {
  // An extension that alone would fill the name gives way too (rare: members' own names).
  constexpr std::size_t kRoomForBase = 16;
  std::string tail(suffix);
  if (tail.size() + kRoomForBase > limit) {
    auto dot = tail.rfind('.');
    std::string number = dot == std::string::npos ? tail : tail.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : tail.substr(dot);
    // The number stays whole, since it is what makes the next candidate differ; the extension gets
    // the rest. With a limit of 40 and a 2-byte number it keeps 22 bytes.
    std::size_t room = limit > number.size() + kRoomForBase ? limit - number.size() - kRoomForBase : 0;
    tail = number + std::string(utf8_prefix(ext, room));
  }
  std::string head(utf8_prefix(base, limit > tail.size() ? limit - tail.size() : 0));
  if (head.size() < base.size()) {
    // As the full name: no trailing full stop or space before the numbering or extension.
    while (!head.empty() && (head.back() == '.' || head.back() == ' ')) head.pop_back();
    if (head.empty()) head = "_";
  }
  return head + tail;
}

namespace {

// Removes what an export created; failures are ignored (the first error is what counts).
void remove_created(const std::filesystem::path& p, bool folder) {
  std::error_code ec;
  if (folder)
    std::filesystem::remove_all(p, ec);
  else
    std::filesystem::remove(p, ec);
}

Status copy_member(const std::filesystem::path& root, const Member& m, int target_fd) {
  auto digest = parse_hash(m.hash);
  if (!digest) return digest.take_error();
  int src = ::open(object_path(root, *digest).c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return LibraryError::not_found("object " + m.hash);
  auto copied = copy_hashing(src, target_fd);
  if (!copied) return copied.take_error();
  if (::fsync(target_fd) != 0) return LibraryError::io(errno);
  // By now the bytes are already in the target, so a caller that gets this error must delete the
  // file.
  if (content_hash(copied->digest) != m.hash) return LibraryError::hash_mismatch("object " + m.hash);
  return {};
}

}  // namespace

Result<std::vector<std::string>> export_members(const std::filesystem::path& root, std::string_view name,
                                                const std::vector<Member>& members,
                                                const std::filesystem::path& destination, bool refuse_on_clash) {
  if (members.empty()) return LibraryError::invalid(std::string(name) + " has nothing to export");
  struct stat st;
  if (!destination.is_absolute() || ::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return LibraryError::invalid_path(destination.string() + " is not a folder");

  const bool single = members.size() == 1;
  const std::string base = safe_export_name(name);
  const std::string ext = single ? export_extension(members.front().path) : std::string();

  // Names longer than the folder's file system holds are cut to fit, keeping the
  // numbering and the extension.
  long name_max = ::pathconf(destination.c_str(), _PC_NAME_MAX);
  const std::size_t limit = name_max > 0 ? std::size_t(name_max) : 255;

  // Claim a name by creating it; never test first.
  std::filesystem::path target;
  fsops::Fd single_fd;
  for (int n = 1;; ++n) {
    if (n > kMaxExportNumber) return LibraryError::name_taken(base);
    std::string candidate = fit_export_name(base, n == 1 ? ext : " " + std::to_string(n) + ext, limit);
    target = destination / candidate;
    int rc;
    if (single) {
      // O_EXCL makes the check and the creation one step, so two exports cannot claim the same
      // name; mkdir does the same for folders.
      rc = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (rc >= 0) single_fd.reset(rc);
    } else {
      rc = ::mkdir(target.c_str(), 0755);
    }
    if (rc >= 0) break;
    if (errno != EEXIST) return LibraryError::io(errno);
    if (refuse_on_clash) return LibraryError::name_taken((destination / fit_export_name(base, ext, limit)).string());
  }

  std::vector<std::string> written;
  // Used only after this call has created the target, so what it removes is not an earlier export.
  auto fail = [&](LibraryError e) -> Result<std::vector<std::string>> {
    single_fd.reset();
    remove_created(target, !single);
    return e;
  };

  if (single) {
    written.push_back(target.string());
    if (auto s = copy_member(root, members.front(), single_fd.get()); !s) return fail(s.take_error());
    // close can report a late write error, so its result counts; release keeps single_fd from
    // closing the descriptor a second time.
    if (auto c = fsops::close_fd(single_fd.release()); !c) return fail(c.take_error());
    return written;
  }

  for (const auto& m : members) {
    if (auto s = check_member_path(m.path); !s) return fail(s.take_error());
    auto file = target / m.path;
    if (auto s = fsops::make_folders(file.parent_path()); !s) return fail(s.take_error());
    // Two member paths that the destination's file system treats as one name fail here instead of
    // the second overwriting the first.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(LibraryError::io(errno));
    fsops::Fd guard(fd);
    written.push_back(file.string());
    if (auto s = copy_member(root, m, fd); !s) return fail(s.take_error());
    if (auto c = fsops::close_fd(guard.release()); !c) return fail(c.take_error());
  }
  return written;
}

Result<std::vector<std::string>> export_asset_files(const Library& lib, std::string_view asset_id,
                                                    const std::filesystem::path& destination, bool refuse_on_clash) {
  auto asset = get_asset_record(lib, asset_id);
  if (!asset) return asset.take_error();
  return export_members(lib.root, asset->name, asset->members, destination, refuse_on_clash);
}

Result<std::vector<std::string>> export_recycle_entry(const Library& lib, std::string_view entry_id,
                                                      const std::filesystem::path& destination, bool refuse_on_clash) {
  auto entry = get_recycle_entry(lib, entry_id);
  if (!entry) return entry.take_error();
  return export_members(lib.root, entry->name, content_members(entry->content), destination, refuse_on_clash);
}

}  // namespace kestrine::library
