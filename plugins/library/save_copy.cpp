// Save a Copy: the member files of an asset or of bin entries written into a folder the
// user picks. The folder dialog runs on the main context; the command waits for it on the
// blocking pool without holding the library lock.
#include <gtk/gtk.h>

#include <future>

#include <sys/stat.h>

#include <chrono>

#include "command_frame.h"
#include "commands.h"
#include "library/paths_names.h"
#include "save_copy.h"
#include "library/export.h"
#include "library/queries.h"
#include "readers.h"
#include "replies.h"
#include "service.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::libsvc {

using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers
namespace lib = kestrine::library;
using shell::Reply;
namespace fs = std::filesystem;

namespace {

using Folder = std::optional<std::string>;

#ifdef KESTRINE_TEST_HOOKS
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

// Test builds answer from the shell's dialog stand-in: a JSON string is the chosen
// folder, anything else a cancel.
std::optional<Result<Folder>> queued_answer() {
  Json answer;
  std::string error;
  if (!shell::test_dialog_answer(answer, error)) return std::nullopt;
  if (!error.empty()) return Result<Folder>(LibraryError::io_text(error));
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

// Called on a blocking-pool thread: shows the folder chooser on the main context, as a
// modal child of the asking window opened at a real folder, and waits for the answer.
Result<Folder> pick_folder(const shell::AppHandle& app, const std::string& window_label) {
  shell::Runtime* runtime = app.runtime;
#ifdef KESTRINE_TEST_HOOKS
  if (auto queued = queued_answer()) return std::move(*queued);
#endif
  auto pending = std::make_unique<PendingPick>();
  auto future = pending->answer.get_future();
  runtime->run_on_main([p = pending.release(), app, window_label]() mutable {
    if (!gtk_init_check(nullptr, nullptr)) {
      p->answer.set_value(Result<Folder>(LibraryError::io_text("no display is available to show a dialog on")));
      delete p;
      return;
    }
    void* asking = shell::dialog_parent(app, window_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, asking && GTK_IS_WINDOW(asking) ? GTK_WINDOW(asking) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto env = shell::plugin_env(app);
    const std::string start = shell::chooser_start_folder("", env ? env->paths : shell::resolve_app_paths(""));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return future.get();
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

struct EntryResult {
  std::string id;
  std::optional<std::vector<std::string>> files;  // saved
  std::optional<LibraryError> error;              // failed
};

void write_entry_result(Writer& w, const EntryResult& r) {
  w.begin_object();
  w.key("status");
  w.string_value(r.files ? "saved" : "failed");
  w.key("entryId");
  w.string_value(r.id);
  if (r.files) {
    w.key("files");
    write_text_list(w, *r.files);
  } else {
    w.key("error");
    write_library_error(w, *r.error);
  }
  w.end_object();
}

// {"outcome": <outcome>} and what `rest` adds.
template <class Fn>
Reply save_outcome_reply(std::string_view outcome, Fn&& rest) {
  return written_reply([&](Writer& w) {
    w.begin_object();
    w.key("outcome");
    w.string_value(outcome);
    rest(w);
    w.end_object();
  });
}

Reply cancelled_reply() {
  return save_outcome_reply("cancelled", [](Writer&) {});
}

void remove_folder(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

struct SaveRun : std::enable_shared_from_this<SaveRun> {
  Call call;
  SaveJob job;
  std::shared_ptr<FolderPicker> picker;  // a host's own picker
  std::shared_ptr<ShareTarget> share;    // a host's share target
  std::shared_ptr<std::atomic<std::uint8_t>> busy;  // held while the share path runs
  fs::path folder;
  std::vector<std::string> names;  // of the items found by the lookup
  std::vector<EntryResult> results;
  std::vector<std::string> single_files;
  std::size_t next = 0;

  void release() {
    if (busy) busy->store(0);
    busy.reset();
  }
  void reply(Reply r) {
    release();
    call.req.resolver.respond(std::move(r));
  }
  void fail(const LibraryError& e) {
    release();
    reply_error(call, e);
  }

  // Step 6: the items must exist before any dialog is shown.
  void lookup() {
    auto shared = pass_open_guard(call);
    if (!shared) return;
    auto self = shared_from_this();
    run_locked<std::vector<std::string>>(
        call.req.app.runtime, std::move(shared), call.state.get(), call.req.command,
        [job = job](lib::Library& l) -> Result<std::vector<std::string>> {
          if (job.target == Target::Asset) {
            auto a = lib::get_asset_record(l, job.ids[0]);
            if (!a.ok()) return a.error();
            return std::vector<std::string>{a.value().name};
          }
          std::optional<LibraryError> first;
          std::vector<std::string> found;
          for (const auto& id : job.ids) {
            auto e = lib::get_recycle_entry(l, id);
            if (e.ok()) found.push_back(e.value().name);
            else if (!first) first = e.error();
          }
          if (found.empty()) return *first;
          return found;
        },
        [self](Result<std::vector<std::string>> r) {
          if (!r.ok()) return self->fail(r.error());
          self->names = std::move(r.value());
          if (self->share) return self->share_path();
          self->pick();
        });
  }

  // Step 7: the picker waits on the blocking pool, outside the library lock.
  void pick() {
    auto self = shared_from_this();
    shell::Runtime* rt = call.req.app.runtime;
    rt->spawn_blocking([self, rt, app = call.req.app, window = call.req.caller.window] {
      Result<Folder> folder = [&]() -> Result<Folder> {
        try {
          if (self->picker) return self->picker->pick();
          return pick_folder(app, window);
        } catch (const std::exception& e) {
          return LibraryError::io_text(std::string("the folder dialog failed: ") + e.what());
        }
      }();
      rt->spawn([self, folder = std::move(folder)]() mutable {
        if (!folder.ok()) return self->fail(folder.error());
        if (!folder.value()) return self->reply(cancelled_reply());
        self->folder = *folder.value();
        self->write_next();
      });
    });
  }

  // The share path: one share at a time, copies in a fresh scratch folder.
  void share_path() {
    std::uint8_t expected = 0;
    if (!share->busy->compare_exchange_strong(expected, 1))
      return reply_error(call, LibraryError::busy("Save a Copy is already showing the share sheet"));
    busy = share->busy;
    auto self = shared_from_this();
    shell::Runtime* rt = call.req.app.runtime;
    rt->spawn_blocking([self, rt] {
      Result<fs::path> scratch = [&]() -> Result<fs::path> {
        try {
          auto base = self->share->base_folder();
          if (!base.ok()) return base.error();
          return fresh_scratch_folder(base.value());
        } catch (const std::exception& e) {
          return LibraryError::io_text(std::string("preparing the share folder failed: ") + e.what());
        }
      }();
      rt->spawn([self, scratch = std::move(scratch)]() mutable {
        if (!scratch.ok()) return self->fail(scratch.error());
        self->folder = scratch.value();
        self->write_next();
      });
    });
  }

  // Step 8: one export per id, each its own hold of the lock.
  void write_next() {
    if (job.target != Target::Entries) {
      auto shared = pass_open_guard(call);
      if (!shared) {
        release();
        if (share) remove_folder(folder);
        return;
      }
      auto self = shared_from_this();
      run_locked<std::vector<std::string>>(
          call.req.app.runtime, std::move(shared), call.state.get(), call.req.command,
          [self](lib::Library& l) {
            return export_one(l, self->job.target, self->job.ids[0], self->folder, self->job.refuse);
          },
          [self](Result<std::vector<std::string>> r) {
            if (!r.ok()) {
              if (self->share) remove_folder(self->folder);
              return self->fail(r.error());
            }
            if (self->share) {
              self->single_files = r.value();
              return self->share_call();
            }
            self->reply(save_outcome_reply("saved", [&](Writer& w) {
              w.key("files");
              write_text_list(w, r.value());
            }));
          });
      return;
    }
    if (next == job.ids.size()) {
      if (share) return share_call();
      return reply(save_outcome_reply("saved", [&](Writer& w) {
        w.key("entries");
        w.begin_array();
        for (const auto& r : results) write_entry_result(w, r);
        w.end_array();
      }));
    }
    const std::string id = job.ids[next++];
    auto opened = opened_library(*call.state);
    if (!opened) {
      results.push_back({id, std::nullopt, opened.error()});
      return write_next();
    }
    auto self = shared_from_this();
    run_locked<std::vector<std::string>>(
        call.req.app.runtime, std::move(opened).value(), call.state.get(), call.req.command,
        [self, id](lib::Library& l) { return export_one(l, Target::Entry, id, self->folder, self->job.refuse); },
        [self, id](Result<std::vector<std::string>> r) {
          if (!r.ok()) self->results.push_back({id, std::nullopt, r.error()});
          else self->results.push_back({id, r.value(), std::nullopt});
          self->write_next();
        });
  }

  // What the share path answers: the files shared and, for bin entries, those that failed.
  Reply shared_reply(std::uint64_t count) const {
    return save_outcome_reply("shared", [&](Writer& w) {
      w.key("count");
      w.u64_value(count);
      if (job.target != Target::Entries) return;
      w.key("failed");
      w.begin_array();
      for (const auto& r : results)
        if (!r.files) write_entry_result(w, r);
      w.end_array();
    });
  }

  // Steps 4 to 6 of the share path.
  void share_call() {
    std::vector<std::string> paths;
    if (job.target == Target::Entries) {
      for (const auto& r : results)
        if (r.files) paths.insert(paths.end(), r.files->begin(), r.files->end());
    } else {
      paths = single_files;
    }
    std::optional<std::string> title;
    if (job.ids.size() == 1 && paths.size() >= 2 && !names.empty()) title = names[0];
    if (paths.empty()) {
      remove_folder(folder);
      return reply(shared_reply(0));
    }
    auto self = shared_from_this();
    shell::Runtime* rt = call.req.app.runtime;
    rt->spawn_blocking([self, rt, paths, title] {
      Result<ShareAnswer> answer = [&]() -> Result<ShareAnswer> {
        try {
          return self->share->share(paths, title);
        } catch (const std::exception& e) {
          return LibraryError::io_text(std::string("the share function failed: ") + e.what());
        }
      }();
      rt->spawn([self, answer = std::move(answer), count = paths.size()]() mutable {
        if (!answer.ok()) {
          remove_folder(self->folder);
          return self->fail(answer.error());
        }
        switch (answer.value().kind) {
          case ShareAnswer::Kind::Failed:
            return self->fail(LibraryError::share_failed(answer.value().message));
          case ShareAnswer::Kind::Cancelled:
            return self->reply(cancelled_reply());
          default:
            break;
        }
        self->reply(self->shared_reply(count));
      });
    });
  }
};

bool is_uuid_folder(const fs::directory_entry& e) {
  return lib::is_canonical_uuid(e.path().filename().string());
}

}  // namespace

void prune_scratch_folders(const fs::path& base) {
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& e = *it;
    // Only the folders this service made: anything else in the base belongs to someone else.
    if (!is_uuid_folder(e)) continue;
    struct stat es {};
    if (::lstat(e.path().c_str(), &es) != 0 || !S_ISDIR(es.st_mode)) continue;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(es.st_mtim.tv_sec) + std::chrono::nanoseconds(es.st_mtim.tv_nsec)));
    if (written > now) continue;
    if (now - written >= std::chrono::hours(24)) {
      std::error_code rm;
      fs::remove_all(e.path(), rm);
    }
  }
}

Result<fs::path> fresh_scratch_folder(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return LibraryError::io(ec.value());
  prune_scratch_folders(base);
  fs::path folder = base / lib::new_uuid_v4();
  if (!fs::create_directory(folder, ec) || ec) return LibraryError::io(ec ? ec.value() : EEXIST);
  return folder;
}

namespace {

std::optional<bool> refuse_arg(Call& c) {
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

// Reads "onNameClash", asks the hook for read, and starts the save; the ids are read.
void start_save(Call&& c, SaveJob job) {
  auto refuse = refuse_arg(c);
  if (!refuse) return;
  job.refuse = *refuse;
  if (!pass_hook(c, LibraryAccess::Read)) return;
  if (job.target == Target::Entries && job.ids.empty()) {
    return reply_error(c, LibraryError::invalid("Save Copies needs at least one entry"));
  }
  auto run = std::make_shared<SaveRun>();
  if (auto* reg = c.req.app.state) {
    run->picker = reg->try_get<FolderPicker>();
    if (!run->picker) run->share = reg->try_get<ShareTarget>();
  }
  run->call = std::move(c);
  run->job = std::move(job);
  run->lookup();
}

void save_one(Call&& c, Target target, const char* key) {
  std::string error;
  auto id = shell::arg_string(c.req, key, error);
  if (!id) return reply_arg_error(c, error);
  start_save(std::move(c), SaveJob{target, {std::move(*id)}});
}

void cmd_save_copy(Call&& c) { save_one(std::move(c), Target::Asset, "id"); }

void cmd_save_copy_entry(Call&& c) { save_one(std::move(c), Target::Entry, "entryId"); }

void cmd_save_copy_entries(Call&& c) {
  std::string error;
  auto ids = shell::arg_string_list(c.req, "entryIds", error);
  if (!ids) return reply_arg_error(c, error);
  start_save(std::move(c), SaveJob{Target::Entries, std::move(*ids)});
}

void cmd_save_copy_available(Call&& c) {
  // The shell's dialog plugin is always registered here, so the folder dialog is there
  // whether or not the library opened.
  if (!pass_hook(c, LibraryAccess::Read)) return;
  c.req.resolver.respond(Reply::json_raw("true"));
}

}  // namespace

std::span<const Command> save_copy_commands() {
  static constexpr Command kTable[] = {
      {"save_copy", cmd_save_copy},
      {"save_copy_entry", cmd_save_copy_entry},
      {"save_copy_entries", cmd_save_copy_entries},
      {"save_copy_available", cmd_save_copy_available},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
