/*
 * Decides whether a command may run and which paths or addresses it may touch. A capability check
 * matches window, page and command key. Path checks go further: text is normalised, split into
 * segments and matched against patterns held in two forms, with folder variables as configured and
 * with their links resolved. A denied entry beats both allowed entries and the paths collected
 * from dialogs. Addresses are matched as plain text, without splitting.
 */
#include "shell/acl.h"

#include <algorithm>

namespace kestrine::shell {

namespace fs = std::filesystem;

bool capability_grants(const Capability& cap, std::string_view key, const Caller& caller) {
  if (cap.local_pages_only && !caller.local_page) return false;
  if (std::find(cap.windows.begin(), cap.windows.end(), caller.window) == cap.windows.end()) return false;
  return std::any_of(cap.commands.begin(), cap.commands.end(), [&](const GrantedCommand& g) { return g.key == key; });
}

// The returned check holds a reference to the capability, not a copy, so the capability must
// outlive it and stay at the same address.
AccessCheck make_access_check(const Capability& cap) {
  return [&cap](std::string_view key, const Caller& caller) { return capability_grants(cap, key, caller); };
}

namespace {

// Keeps empty segments: "/a/b" gives "", "a", "b", and an empty string gives one empty segment.
// The loop therefore runs while start equals the size, which also yields the empty piece after a
// trailing slash.
std::vector<std::string_view> split_segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) slash = s.size();
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// '*' matches any run of characters; iterative with one back-track point. Callers
// decide what a run may span: path segments are split beforehand, addresses are not.
bool star_match(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi, ++si;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // With "a*c" against "abcc", the star first takes "b", then "bc", so the final "c" ends both
      // texts together.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Compares from the given positions onwards; both lists must be used up together unless the
// pattern ends in "**".
bool segments_match(const std::vector<std::string_view>& p, std::size_t pi, const std::vector<std::string_view>& s,
                    std::size_t si) {
  while (pi < p.size()) {
    if (p[pi] == "**") {
      // Collapse runs of "**" and try every split point.
      while (pi + 1 < p.size() && p[pi + 1] == "**") ++pi;
      if (pi + 1 == p.size()) return true;
      for (std::size_t k = si; k <= s.size(); ++k) {
        if (segments_match(p, pi + 1, s, k)) return true;
      }
      return false;
    }
    if (si >= s.size() || !star_match(p[pi], s[si])) return false;
    ++pi, ++si;
  }
  return si == s.size();
}

}  // namespace

bool path_glob_match(std::string_view pattern, std::string_view path) {
  return segments_match(split_segments(pattern), 0, split_segments(path), 0);
}

bool url_glob_match(std::string_view pattern, std::string_view url) { return star_match(pattern, url); }

// Turns "/a//./b/" into "/a/b". Since ".." is refused rather than folded, the result never names a
// folder above the one its text shows.
std::optional<std::string> normalize_scope_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The system would end the path at a NUL: the text checked would not be the path used.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::string_view seg : split_segments(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    out += '/';
    out += seg;
  }
  return out.empty() ? std::string("/") : out;
}

// A path that normalisation refuses is dropped without a report, so a later check simply finds no
// pattern for it.
void PickedPaths::add_file(const std::string& path) {
  if (auto n = normalize_scope_path(path)) {
    std::lock_guard lock(mutex_);
    patterns_.push_back(*n);
  }
}

// Stores two patterns, because the wildcard one covers only what lies below the folder, not the
// folder itself.
void PickedPaths::add_folder(const std::string& path, bool recursive) {
  if (auto n = normalize_scope_path(path)) {
    std::lock_guard lock(mutex_);
    patterns_.push_back(*n);
    patterns_.push_back(*n + (recursive ? "/**" : "/*"));
  }
}

// Expects text from normalize_scope_path; the comparison is literal, so an extra slash would make
// a picked path miss.
bool PickedPaths::allows(const std::string& normalized) const {
  std::lock_guard lock(mutex_);
  // Picked paths are literal: escape nothing, match '*' only where we put it.
  return std::any_of(patterns_.begin(), patterns_.end(), [&](const std::string& p) {
    if (p == normalized) return true;
    if (p.size() >= 3 && (p.ends_with("/**") || p.ends_with("/*"))) {
      std::string base = p.substr(0, p.rfind('/'));
      if (normalized.size() <= base.size() + 1 || normalized.compare(0, base.size(), base) != 0 ||
          normalized[base.size()] != '/')
        return false;
      return p.ends_with("/**") || normalized.find('/', base.size() + 1) == std::string::npos;
    }
    return false;
  });
}

namespace {

// Replaces a leading folder variable; a pattern that starts with none of them gives nullopt, and
// the scope leaves that entry out.
std::optional<std::string> resolve_variables(const std::string& pattern, const AppPaths& paths, bool canonical) {
  struct Var {
    std::string_view name;
    const fs::path* folder;
  } vars[] = {{"$APPLOCALDATA", &paths.app_local_data},
              {"$APPDATA", &paths.app_data},
              {"$APPLOG", &paths.app_log},
              {"$DOCUMENT", &paths.document},
              {"$DOWNLOAD", &paths.download}};
  for (const auto& v : vars) {
    // The name must end the pattern or be followed by a slash, so "$APPDATAX/a" is not taken for
    // "$APPDATA".
    if (pattern.compare(0, v.name.size(), v.name) == 0 &&
        (pattern.size() == v.name.size() || pattern[v.name.size()] == '/')) {
      fs::path base = *v.folder;
      if (canonical) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(base, ec);
        if (!ec) base = c;
      }
      return base.string() + pattern.substr(v.name.size());
    }
  }
  return std::nullopt;
}

// The path with every link of its existing part resolved.
std::optional<std::string> canonical_of(const std::string& normalized) {
  std::error_code ec;
  // The weak form accepts a path whose last parts don't exist yet, so a file about to be created
  // can be checked as well.
  fs::path c = fs::weakly_canonical(fs::path(normalized), ec);
  if (ec) return std::nullopt;
  return normalize_scope_path(c.string());
}

bool any_match(const std::vector<std::string>& patterns, const std::string& path) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return path_glob_match(p, path); });
}

}  // namespace

// Each entry is stored raw and canonical because a folder variable may itself lead through a link;
// requested and resolved paths then each have patterns in their own form.
PathScope::PathScope(const Capability& cap, std::string_view key, const AppPaths& paths) {
  auto add = [&](const std::vector<ScopeEntry>& entries, bool allow) {
    for (const auto& e : entries) {
      if (e.kind != ScopeEntry::Kind::path) continue;
      auto raw = resolve_variables(e.pattern, paths, false);
      auto canon = resolve_variables(e.pattern, paths, true);
      if (!raw || !canon) continue;
      (allow ? raw_.allow : raw_.deny).push_back(*raw);
      (allow ? canonical_.allow : canonical_.deny).push_back(*canon);
    }
  };
  for (const auto& g : cap.commands) {
    if (g.key == key) {
      add(g.allow, true);
      add(g.deny, false);
    }
  }
  // From "plugin:fs|read_file" this leaves "fs|read_file", then "fs", the name that global scopes
  // are compared with.
  std::string_view rest = key.substr(key.find(':') + 1);
  std::string_view plugin = rest.substr(0, rest.find('|'));
  for (const auto& gs : cap.global_scopes) {
    if (gs.plugin == plugin) {
      add(gs.allow, true);
      add(gs.deny, false);
    }
  }
}

bool PathScope::allows(std::string_view path, const PickedPaths* picked) const {
  auto normalized = normalize_scope_path(path);
  if (!normalized) return false;
  auto canonical = canonical_of(*normalized);
  if (!canonical) return false;
  // Either form is enough to deny, while an allowed entry must match in both. A link inside an
  // allowed folder that points outside it thus fails the canonical half.
  if (any_match(raw_.deny, *normalized) || any_match(canonical_.deny, *canonical)) return false;
  bool listed = any_match(raw_.allow, *normalized) && any_match(canonical_.allow, *canonical);
  // A path the user chose in a dialog is allowed as chosen.
  bool was_picked = picked && picked->allows(*normalized);
  return listed || was_picked;
}

bool PathScope::allows_real(std::string_view real, std::string_view requested, const PickedPaths* picked) const {
  auto r = normalize_scope_path(real);
  if (!r || any_match(canonical_.deny, *r)) return false;
  if (any_match(canonical_.allow, *r)) return true;
  auto n = normalize_scope_path(requested);
  if (!picked || !n || !picked->allows(*n)) return false;
  auto c = canonical_of(*n);
  // Resolving the picked path again ties the pick to the place actually reached; if a link has
  // changed in between, the two differ and access is refused.
  return c && *c == *r;
}

bool url_scope_allows(const Capability& cap, std::string_view key, std::string_view url) {
  bool allowed = false;
  for (const auto& g : cap.commands) {
    if (g.key != key) continue;
    for (const auto& e : g.deny)
      if (e.kind == ScopeEntry::Kind::url && url_glob_match(e.pattern, url)) return false;
    // A match is only noted, not returned, since a later grant with the same key may still deny
    // the address.
    for (const auto& e : g.allow)
      if (e.kind == ScopeEntry::Kind::url && url_glob_match(e.pattern, url)) allowed = true;
  }
  return allowed;
}

}  // namespace kestrine::shell
