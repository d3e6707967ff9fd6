// Save a Copy: the member files of an asset or of bin entries written into a folder the
// user picks. The folder dialog runs on the main context; the command waits for it on the
// blocking pool without holding the library lock.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "bin_commands.h"
#include "bin_frame.h"
#include "library/export.h"
#include "library/queries.h"
#include "readers.h"
#include "service.h"

namespace kestrine::libsvc {

using namespace bin;  // NOLINT: the frame's helpers
namespace fs = std::filesystem;

namespace {

using Folder = std::optional<std::string>;

// A folder the dialog gave back as a file URL becomes its path; any other URL is no folder.
Folder folder_from_answer(const std::string& answer) {
  if (answer.rfind("file:", 0) == 0) {
    gchar* path = g_filename_from_uri(answer.c_str(), nullptr, nullptr);
    if (!path) return std::nullopt;
    std::string out(path);
    g_free(path);
    return out;
  }
  if (answer.find("://") != std::string::npos) return std::nullopt;
  return answer;
}

#ifdef KESTRINE_TEST_HOOKS
// Test builds answer from the dialog stand-in's queue (KESTRINE_TEST_DIALOG_QUEUE): the
// first non-empty line is taken off; a JSON string is the chosen folder, null a cancel.
std::optional<Result<Folder>> queued_answer() {
  const char* queue = std::getenv("KESTRINE_TEST_DIALOG_QUEUE");
  if (!queue || !*queue) return std::nullopt;
  std::ifstream in(queue);
  std::string first, line;
  std::ostringstream rest;
  bool have = false;
  while (std::getline(in, line)) {
    if (!have) {
      if (line.empty()) continue;
      first = line;
      have = true;
    } else {
      rest << line << '\n';
    }
  }
  in.close();
  if (!have) return Result<Folder>(LibraryError::io_text("the test dialog queue is empty"));
  std::ofstream out(queue, std::ios::trunc);
  out << rest.str();
  Json answer = Json::parse(first, nullptr, false);
  if (answer.is_string()) return Result<Folder>(folder_from_answer(answer.get<std::string>()));
  return Result<Folder>(Folder{});
}
#endif

struct PendingPick {
  std::promise<Result<Folder>> answer;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingPick> p(static_cast<PendingPick*>(data));
  Folder folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      if (gchar* path = g_file_get_path(file)) {
        folder = std::string(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  g_object_unref(dialog);
  p->answer.set_value(Result<Folder>(std::move(folder)));
}

// Called on a blocking-pool thread: shows the folder chooser on the main context and
// waits for the user's answer.
Result<Folder> pick_folder(shell::Runtime* runtime) {
#ifdef KESTRINE_TEST_HOOKS
  if (auto queued = queued_answer()) return std::move(*queued);
#endif
  auto pending = std::make_unique<PendingPick>();
  auto future = pending->answer.get_future();
  runtime->run_on_main([p = pending.release()]() mutable {
    if (!gtk_init_check(nullptr, nullptr)) {
      p->answer.set_value(Result<Folder>(LibraryError::io_text("no display is available to show a dialog on")));
      delete p;
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return future.get();
}

std::string files_json(const std::vector<std::string>& files) {
  std::string s = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) s += ",";
    s += json_string(files[i]);
  }
  return s + "]";
}

enum class Target { Asset, Entry, Entries };

struct SaveJob {
  Target target;
  std::vector<std::string> ids;
  bool refuse = false;
};

Result<std::vector<std::string>> export_one(const lib::Library& l, Target t, const std::string& id,
                                            const fs::path& folder, bool refuse) {
  return t == Target::Asset ? lib::export_asset_files(l, id, folder, refuse)
                            : lib::export_recycle_entry(l, id, folder, refuse);
}

struct SaveRun : std::enable_shared_from_this<SaveRun> {
  BinCall call;
  SaveJob job;
  fs::path folder;
  std::vector<std::string> results;  // one JSON item per requested entry
  std::size_t next = 0;

  void reply(std::string json) { call.req.resolver.respond(Reply::json_raw(std::move(json))); }

  // Step 6: the items must exist before any dialog is shown.
  void lookup() {
    auto shared = pass_open_guard(call);
    if (!shared) return;
    auto self = shared_from_this();
    run_locked<bool>(
        call.req.app.runtime, std::move(shared), call.state.get(), call.req.command,
        [job = job](lib::Library& l) -> Result<bool> {
          if (job.target == Target::Asset) {
            if (auto a = lib::get_asset_record(l, job.ids[0]); !a.ok()) return a.error();
            return true;
          }
          std::optional<LibraryError> first;
          for (const auto& id : job.ids) {
            auto e = lib::get_recycle_entry(l, id);
            if (e.ok()) return true;
            if (!first) first = e.error();
          }
          return *first;
        },
        [self](Result<bool> r) {
          if (!r.ok()) return reply_error(self->call, r.error());
          self->pick();
        });
  }

  // Step 7: the picker waits on the blocking pool, outside the library lock.
  void pick() {
    auto self = shared_from_this();
    shell::Runtime* rt = call.req.app.runtime;
    rt->spawn_blocking([self, rt] {
      Result<Folder> folder = [&]() -> Result<Folder> {
        try {
          return pick_folder(rt);
        } catch (const std::exception& e) {
          return LibraryError::io_text(std::string("the folder dialog failed: ") + e.what());
        }
      }();
      rt->spawn([self, folder = std::move(folder)]() mutable {
        if (!folder.ok()) return reply_error(self->call, folder.error());
        if (!folder.value()) return self->reply("{\"outcome\":\"cancelled\"}");
        self->folder = *folder.value();
        self->write_next();
      });
    });
  }

  // Step 8: one export per id, each its own hold of the lock.
  void write_next() {
    if (job.target != Target::Entries) {
      auto shared = pass_open_guard(call);
      if (!shared) return;
      auto self = shared_from_this();
      run_locked<std::vector<std::string>>(
          call.req.app.runtime, std::move(shared), call.state.get(), call.req.command,
          [self](lib::Library& l) {
            return export_one(l, self->job.target, self->job.ids[0], self->folder, self->job.refuse);
          },
          [self](Result<std::vector<std::string>> r) {
            if (!r.ok()) return reply_error(self->call, r.error());
            self->reply("{\"outcome\":\"saved\",\"files\":" + files_json(r.value()) + "}");
          });
      return;
    }
    if (next == job.ids.size()) {
      std::string s = "{\"outcome\":\"saved\",\"entries\":[";
      for (std::size_t i = 0; i < results.size(); ++i) s += (i ? "," : "") + results[i];
      return reply(s + "]}");
    }
    const std::string id = job.ids[next++];
    auto failed = [this, id](const LibraryError& e) {
      results.push_back("{\"status\":\"failed\",\"entryId\":" + json_string(id) +
                        ",\"error\":" + serialize_library_error(e) + "}");
    };
    auto opened = opened_library(*call.state);
    if (!opened) {
      failed(opened.error());
      return write_next();
    }
    auto self = shared_from_this();
    run_locked<std::vector<std::string>>(
        call.req.app.runtime, std::move(opened).value(), call.state.get(), call.req.command,
        [self, id](lib::Library& l) { return export_one(l, Target::Entry, id, self->folder, self->job.refuse); },
        [self, id, failed](Result<std::vector<std::string>> r) {
          if (!r.ok()) failed(r.error());
          else
            self->results.push_back("{\"status\":\"saved\",\"entryId\":" + json_string(id) +
                                    ",\"files\":" + files_json(r.value()) + "}");
          self->write_next();
        });
  }
};

std::optional<bool> refuse_arg(BinCall& c) {
  if (c.req.raw_body || !c.req.args.is_object()) return false;
  auto it = c.req.args.find("onNameClash");
  if (it == c.req.args.end() || it->is_null()) return false;
  auto r = read_name_clash(*it);
  if (r.index() == 1) {
    reply_arg_error(c, shell::invalid_args("onNameClash", c.req.command, std::get<1>(r).text));
    return std::nullopt;
  }
  return std::get<0>(r) == lib::NameClash::Refuse;
}

}  // namespace

bool run_save_copy_command(BinCall&& c) {
  const std::string& name = c.req.command;
  if (name == "save_copy_available") {
    // The shell's dialog plugin is always registered here, so the folder dialog is there
    // whether or not the library opened.
    if (!pass_hook(c, LibraryAccess::Read)) return true;
    c.req.resolver.respond(Reply::json_raw("true"));
    return true;
  }
  SaveJob job;
  std::string error;
  if (name == "save_copy" || name == "save_copy_entry") {
    job.target = name == "save_copy" ? Target::Asset : Target::Entry;
    auto id = shell::arg_string(c.req, name == "save_copy" ? "id" : "entryId", error);
    if (!id) {
      reply_arg_error(c, error);
      return true;
    }
    job.ids.push_back(*id);
  } else if (name == "save_copy_entries") {
    job.target = Target::Entries;
    auto ids = shell::arg_string_list(c.req, "entryIds", error);
    if (!ids) {
      reply_arg_error(c, error);
      return true;
    }
    job.ids = std::move(*ids);
  } else {
    return false;
  }
  auto refuse = refuse_arg(c);
  if (!refuse) return true;
  job.refuse = *refuse;
  if (!pass_hook(c, LibraryAccess::Read)) return true;
  if (job.target == Target::Entries && job.ids.empty()) {
    reply_error(c, LibraryError::invalid("Save Copies needs at least one entry"));
    return true;
  }
  auto run = std::make_shared<SaveRun>();
  run->call = std::move(c);
  run->job = std::move(job);
  run->lookup();
  return true;
}

}  // namespace kestrine::libsvc
