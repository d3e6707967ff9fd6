/*
 * Answers the page's path questions by working on the text alone; apart from the base folders and
 * the current directory, nothing is looked up and no path has to exist. Failures go through one
 * helper that rejects the request and returns true, as the command was recognised.
 */
#include <filesystem>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

namespace fs = std::filesystem;

// Lexical normal form without a trailing separator ("/a/b/", "/a/./b" → "/a/b").
std::string normal_text(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    std::string error;
    auto fail = [&](const std::string& text) {
      req.resolver.reject_text(text);
      return true;
    };
    if (c == "resolve_directory") {
      const Json* dir = arg_value(req, "directory", error);
      if (!dir) return fail(error);
      auto env = plugin_env(req.app);
      std::optional<fs::path> base;
      if (env && dir->is_number_integer()) base = base_directory(env->paths, dir->get<std::int64_t>());
      if (!base) return fail("unknown path");
      fs::path out = *base;
      if (auto it = req.args.find("path"); it != req.args.end() && it->is_string()) {
        // Dropping the root keeps the base: "/x" lands at base/x, whereas appending an absolute
        // path would replace the base altogether.
        out /= fs::path(it->get<std::string>()).relative_path();
      }
      req.resolver.resolve(Json(normal_text(out)));
    } else if (c == "basename") {
      auto path = arg_string(req, "path", error);
      if (!path) return fail(error);
      std::string base = fs::path(normal_text(*path)).filename().string();
      if (base.empty() || base == "." || base == "..") return fail("Couldn't get the basename");
      if (auto it = req.args.find("ext"); it != req.args.end() && it->is_string()) {
        std::string ext = it->get<std::string>();
        // The suffix is matched literally, dot included: "a.txt" with ".txt" gives "a", with "txt"
        // gives "a.". A name equal to the suffix is kept whole, so the result is never empty.
        if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
      }
      req.resolver.resolve(Json(base));
    } else if (c == "dirname") {
      auto path = arg_string(req, "path", error);
      if (!path) return fail(error);
      fs::path p(normal_text(*path));
      // The root needs its own test because "/" reports itself as its parent. A bare name such as
      // "a" fails the first test.
      if (!p.has_parent_path() || p == p.root_path()) return fail("Couldn't get the parent directory");
      req.resolver.resolve(Json(p.parent_path().string()));
    } else if (c == "extname") {
      auto path = arg_string(req, "path", error);
      if (!path) return fail(error);
      std::string ext = fs::path(*path).filename().extension().string();
      // The extension includes its dot, so "file." gives just "." and fails, as do ".bashrc" and
      // "dir.d/", which have none.
      if (ext.size() < 2) return fail("Couldn't get the extension of the file");
      req.resolver.resolve(Json(ext.substr(1)));
    } else if (c == "is_absolute") {
      auto path = arg_string(req, "path", error);
      if (!path) return fail(error);
      req.resolver.resolve(Json(fs::path(*path).is_absolute()));
    } else if (c == "join" || c == "resolve") {
      auto parts = arg_string_list(req, "paths", error);
      if (!parts) return fail(error);
      fs::path out;
      if (c == "resolve") {
        std::error_code ec;
        // On failure this yields an empty path instead of throwing, and the result may then be
        // relative.
        out = fs::current_path(ec);
      }
      // An absolute part discards what came before it: "/a" then "/b" gives "/b". Only "resolve"
      // normalises afterwards, so joining "a", ".." and "b" keeps "a/../b".
      for (const auto& part : *parts) out /= part;
      req.resolver.resolve(Json(c == "resolve" ? normal_text(out) : out.string()));
    } else if (c == "normalize") {
      auto path = arg_string(req, "path", error);
      if (!path) return fail(error);
      req.resolver.resolve(Json(path->empty() ? std::string(".") : normal_text(*path)));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace kestrine::shell
