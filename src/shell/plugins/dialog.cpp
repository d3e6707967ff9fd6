/*
 * Shows open, save and message dialogs for the page and answers when the user closes them. A
 * request is read into options, moved with them into a Pending and handed to the main context,
 * where show_native builds the GTK dialog. The response handler takes the Pending back and
 * resolves the request. For file dialogs the picked paths also join the PluginEnv's picked scope
 * on the way.
 */
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/plugins/dialog.h"
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/window.h"

namespace kestrine::shell {

namespace {

struct DialogOptions {
  enum class Kind { open, save, message };
  Kind kind = Kind::open;
  bool directory = false, recursive = false, multiple = false;
  std::string title, default_path, message, message_kind;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
};

// A missing key or a value of another type reads as empty, so a badly typed option falls back to
// its default instead of failing the request.
std::string string_field(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_field(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

DialogOptions read_options(const Request& req, DialogOptions::Kind kind) {
  DialogOptions d;
  d.kind = kind;
  // A message has its fields at the top level of the arguments; open and save have theirs inside
  // "options".
  if (kind == DialogOptions::Kind::message) {
    d.message = string_field(req.args, "message");
    d.title = string_field(req.args, "title");
    d.message_kind = string_field(req.args, "kind");
    return d;
  }
  Json o = Json::object();
  if (auto it = req.args.find("options"); it != req.args.end() && it->is_object()) o = *it;
  d.title = string_field(o, "title");
  d.default_path = string_field(o, "defaultPath");
  d.directory = bool_field(o, "directory");
  d.recursive = bool_field(o, "recursive");
  d.multiple = bool_field(o, "multiple");
  if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
    for (const auto& item : *f) {
      if (!item.is_object()) continue;
      DialogOptions::Filter filter{string_field(item, "name"), {}};
      if (auto e = item.find("extensions"); e != item.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

// Adds the answer's paths to the file-system scope for the run and answers the page.
void finish(Request& req, PluginEnv* env, const DialogOptions& d, const Json& answer) {
  if (env && d.kind != DialogOptions::Kind::message) {
    auto add = [&](const Json& p) {
      // A cancelled dialog answers null, which adds nothing to the scope.
      if (!p.is_string()) return;
      if (d.directory) env->picked.add_folder(p.get<std::string>(), d.recursive);
      else env->picked.add_file(p.get<std::string>());
    };
    if (answer.is_array()) {
      for (const auto& p : answer) add(p);
    } else {
      add(answer);
    }
  }
  // Comes after the scope is extended, so the paths are already in it when the page receives them.
  req.resolver.resolve(answer);
}

// Holds what the dialog needs after invoke has returned. One owner at a time: a unique_ptr until
// the signal is connected, then the signal's data pointer, then the unique_ptr in the response
// handler that frees it.
struct Pending {
  Request req;
  std::shared_ptr<PluginEnv> env;
  DialogOptions options;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json list = Json::array();
    for (GSList* it = files; it; it = it->next) {
      list.push_back(std::string(static_cast<char*>(it->data)));
      // GTK hands over both the names and the list; the names are freed here, after copying, and
      // the list after the loop.
      g_free(it->data);
    }
    g_slist_free(files);
    // With multiple set, even a single pick is answered as a list: ["/a/x"] rather than "/a/x".
    if (p->options.multiple) answer = list;
    else if (!list.empty()) answer = list[0];
  }
  // The native chooser is an object this code owns, not a widget, so it is released with an unref,
  // and only after its file names have been read.
  g_object_unref(dialog);
  finish(p->req, p->env.get(), p->options, answer);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The dialog is built with an OK button alone, so dismissing it any other way answers false.
  p->req.resolver.resolve(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
}

// GTK's native chooser (a portal where one runs), shown without blocking the main context.
void show_native(std::unique_ptr<Pending> p) {
  // Must succeed before any widget is made. It may be called again when GTK is already
  // initialised.
  if (!gtk_init_check(nullptr, nullptr)) {
    p->req.resolver.reject_text("no display is available to show a dialog on");
    return;
  }
  // Stays valid after p.release() below, which gives up ownership without moving or freeing the
  // Pending.
  const DialogOptions& d = p->options;
  // A dialog belongs to the window that asked: it stays above it and blocks it.
  void* asking = dialog_parent(p->req.app, p->req.caller.window);
  // Without a usable window the dialog is still shown, just with no parent.
  GtkWindow* parent = asking && GTK_IS_WINDOW(asking) ? GTK_WINDOW(asking) : nullptr;
  if (d.kind == DialogOptions::Kind::message) {
    GtkMessageType type = d.message_kind == "error"     ? GTK_MESSAGE_ERROR
                          : d.message_kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_OK, "%s", d.message.c_str());
    if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), p.release());
    gtk_widget_show_all(dialog);
    return;
  }
  // Save takes precedence over directory, which matters for open dialogs alone here.
  GtkFileChooserAction action = d.kind == DialogOptions::Kind::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory                       ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(d.title.empty() ? nullptr : d.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK does not allow multiple selection in a save dialog, so the option is dropped there.
  gtk_file_chooser_set_select_multiple(chooser, d.multiple && d.kind == DialogOptions::Kind::open);
  if (d.kind == DialogOptions::Kind::save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : d.filters) {
    // The filter starts with a floating reference that the chooser takes over, so it is not freed
    // here. An extension "png" becomes the pattern "*.png".
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Without a PluginEnv the paths are resolved afresh. The empty identifier does no harm, since
  // the start folder depends on download and home, which do not use it.
  const std::string start = chooser_start_folder(d.default_path, p->env ? p->env->paths : resolve_app_paths(""));
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
  // A default path of /home/a/report.txt suggests the name report.txt; an existing folder sets the
  // starting place and suggests no name.
  if (d.kind == DialogOptions::Kind::save && !d.default_path.empty() &&
      !g_file_test(d.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
    gchar* base = g_path_get_basename(d.default_path.c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), p.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    DialogOptions::Kind kind;
    if (c == "open") kind = DialogOptions::Kind::open;
    else if (c == "save") kind = DialogOptions::Kind::save;
    else if (c == "message") kind = DialogOptions::Kind::message;
    else return false;
    if (kind == DialogOptions::Kind::message) {
      std::string error;
      // Checked before read_options, which would turn missing text into an empty message.
      if (!arg_string(req, "message", error)) {
        req.resolver.reject_text(error);
        return true;
      }
    }
    DialogOptions options = read_options(req, kind);
    auto env = plugin_env(req.app);
#ifdef KESTRINE_TEST_HOOKS
    Json answer;
    std::string error;
    // A queued answer goes through the same finish as a real one, so it extends the scope too.
    if (test_dialog_answer(answer, error)) {
      if (!error.empty()) req.resolver.reject_text(error);
      else finish(req, env.get(), options, answer);
      return true;
    }
#endif
    // Dialogs belong to the main context, where GTK runs.
    auto pending = std::make_unique<Pending>(Pending{std::move(req), env, std::move(options)});
    // Read through pending because req has been moved from, and before pending itself moves into
    // the callback.
    Runtime* runtime = pending->req.app.runtime;
    runtime->run_on_main([p = std::move(pending)]() mutable { show_native(std::move(p)); });
    return true;
  }
};

}  // namespace

void* dialog_parent(const AppHandle& app, const std::string& window_label) {
  if (!app.state) return nullptr;
  auto registry = app.state->try_get<WindowRegistry>();
  auto window = registry ? registry->find(window_label) : nullptr;
  return window ? window->native_window() : nullptr;
}

// Tries the default path, its parent, the download folder, home, then "/". For /home/a/new.txt,
// not a folder, the parent /home/a is taken if it exists. A bare "new.txt" has the parent ".",
// which fails the leading slash test, so the download folder is next.
std::string chooser_start_folder(const std::string& default_path, const AppPaths& paths) {
  auto is_dir = [](const std::string& p) {
    return !p.empty() && p.front() == '/' && g_file_test(p.c_str(), G_FILE_TEST_IS_DIR);
  };
  if (is_dir(default_path)) return default_path;
  if (!default_path.empty()) {
    gchar* dir = g_path_get_dirname(default_path.c_str());
    std::string parent = dir;
    g_free(dir);
    if (is_dir(parent)) return parent;
  }
  if (is_dir(paths.download.string())) return paths.download.string();
  if (is_dir(paths.home.string())) return paths.home.string();
  return "/";
}

#ifdef KESTRINE_TEST_HOOKS
// Returns false when no queue is set, and the real dialog is shown. True means the queue decides,
// with either answer or error filled in. One call uses up the first non-empty line.
bool test_dialog_answer(Json& answer, std::string& error) {
  const char* queue = std::getenv("KESTRINE_TEST_DIALOG_QUEUE");
  if (!queue || !*queue) return false;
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
  if (!have) {
    error = "the test dialog queue is empty";
    return true;
  }
  // Parsing with exceptions off gives a discarded value for bad JSON. That case returns before the
  // rewrite below, so the bad line stays in the queue.
  answer = Json::parse(first, nullptr, false);
  if (answer.is_discarded()) {
    error = "the test dialog queue holds a line that is not JSON: " + first;
    return true;
  }
  std::ofstream out(queue, std::ios::trunc);
  out << rest.str();
  return true;
}
#endif

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace kestrine::shell
