#include "app/run.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/command_handler.h"
#include "app/options.h"
#include "app/desktop.h"
#include "config/app_context.h"
#include "config/service_origins.h"
#include "app/credential_store.h"
#include "insets/insets.h"
#include "library/library_plugin.h"
#include "po32/po32.h"
#include "po33/po33.h"
#include "desktop/session_log.h"
#include "review/review.h"
#include "shell/acl.h"
#include "shell/loopback.h"
#include "shell/plugins/plugins.h"
#include "transfer_output/transfer_output.h"

namespace kestrine::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The exit code of a start-up that stops on a fatal error.
constexpr int kFatalExit = 101;

#ifdef KESTRINE_TEST_HOOKS
// Test builds point the maker's services at stand-ins; a value that does not parse stops
// the start, so a test never talks to a production service by mistake.
std::optional<config::ServiceOrigins> read_test_origins() {
  const char* text = std::getenv("KESTRINE_TEST_ORIGINS");
  if (!text) return std::nullopt;
  std::string error;
  auto origins = config::parse_test_origins(text, error);
  if (!origins) {
    std::fprintf(stderr, "kestrine: %s\n", error.c_str());
    std::exit(2);
  }
  return origins;
}

// Test builds hand the key to IPC tests through a file only the user can read.
void write_test_key_file(const shell::InvokeKey& key) {
  const char* path = std::getenv("KESTRINE_TEST_KEY_FILE");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0 ||
      ::write(fd, key.text().data(), key.text().size()) != ssize_t(key.text().size())) {
    std::fprintf(stderr, "kestrine: cannot write the test key file %s: %s\n", path, std::strerror(errno));
    std::exit(1);
  }
  ::close(fd);
}
#endif

struct ContextJob {
  bool window = true;
  std::optional<shell::AppContext> context;
};

void* build_context(void* arg) {
  pthread_setname_np(pthread_self(), "app-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::make_app_context(config::embedded_assets(), job->window);
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext make_context_on_thread(bool window) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  job.window = window;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "kestrine: unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(kFatalExit);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "kestrine: creating the generated application context failed\n");
    std::exit(kFatalExit);
  }
  return std::move(*job.context);
}

// The page's log lines go to the session log under their own target.
void page_log(std::string_view target, int level, std::string_view message) {
  static constexpr desktop::LogLevel kLevels[] = {desktop::LogLevel::trace, desktop::LogLevel::trace,
                                                  desktop::LogLevel::debug, desktop::LogLevel::info,
                                                  desktop::LogLevel::warn,  desktop::LogLevel::error};
  desktop::log_line(target, kLevels[level >= 1 && level <= 5 ? level : 1], message);
}

void assemble(shell::Builder& b, std::vector<std::string> args, bool window) {
  b.manage(std::make_shared<po32::KeptTakes>());
  b.manage(std::make_shared<po33::Uploads>());
  b.manage(std::make_shared<po33::Store<po33::Take>>());
  b.manage(std::make_shared<CredentialStore>());
  // Only the window plays transfers natively; a served page plays them itself.
  if (window) b.manage(std::make_shared<transfer_output::Rendered>());
  // Registration order is set-up order: each plugin may rely on those before it.
  b.plugin(shell::make_log_plugin(page_log));
  b.plugin(shell::make_opener_plugin());
  b.plugin(shell::make_store_plugin());
  b.plugin(shell::make_process_plugin());
  b.plugin(shell::make_dialog_plugin());
  b.plugin(shell::make_os_plugin());
  b.plugin(shell::make_notification_plugin());
  b.plugin(shell::make_fs_plugin());
  b.plugin(shell::make_http_plugin());
  b.plugin(shell::make_deep_link_plugin(std::move(args)));
  b.plugin(review::make_review_plugin());
  b.plugin(insets::make_insets_plugin());
  b.plugin(libsvc::make_library_plugin());
  if (window) b.plugin(transfer_output::make_transfer_output_plugin());
  // The credential store's commands are ours, beside the application's own.
  b.invoke_handler([](shell::Request& req) { return invoke_credential_command(req) || invoke_app_command(req); });
  b.plugin(shell::make_empty_plugin("single-instance"));
  b.plugin(shell::make_empty_plugin("window-state"));
#ifdef KESTRINE_TEST_HOOKS
  b.plugin(shell::make_test_plugin());
#endif
  b.setup(setup_app);
}

// Every plugin call is checked against the granted capability (test builds let the
// test plugin through: it is granted nowhere).
void grant_access(shell::Shell& app) {
  shell::AccessCheck check = shell::make_access_check(app.context().capability);
#ifdef KESTRINE_TEST_HOOKS
  check = [check](std::string_view key, const shell::Caller& caller) {
    return key.rfind("plugin:kestrine-test|", 0) == 0 || check(key, caller);
  };
#endif
  app.set_access_check(std::move(check));
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
#ifdef KESTRINE_TEST_HOOKS
  constexpr bool kAutomationBuiltIn = true;
#else
  constexpr bool kAutomationBuiltIn = false;
#endif
  // An option this build cannot honour is refused like a bad value, before anything else.
  if (auto refused = refused_option(*options, kAutomationBuiltIn); !refused.empty()) {
    std::fputs(refused.c_str(), stderr);
    return 2;
  }
  // Answered before anything starts: no window, log, lock or hand-over.
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s %s\n", std::string(config::kProductName).c_str(), std::string(config::kVersion).c_str());
    return 0;
  }
#ifdef KESTRINE_TEST_HOOKS
  auto test_origins = read_test_origins();
#endif
  // A desktop launch hands over to a running copy before it opens the log or the library.
  bool desktop_mode = !options->serve;
  std::unique_ptr<desktop::SingleInstance> instance;
  if (!desktop_mode) {
    // A served page takes later launches (and their deep links) as the window would, when
    // no other copy runs; otherwise it serves without them.
    try {
      desktop::SingleInstance::try_acquire(desktop::SingleInstance::default_folder(std::string(config::kIdentifier)),
                                           &instance);
    } catch (const std::exception&) {
      instance.reset();
    }
  }
  if (desktop_mode) {
    try {
      instance = claim_single_instance(std::string(config::kIdentifier), argc, argv);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestrine: %s\n", e.what());
      return 1;
    }
    if (!instance) return 0;
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "kestrine: no display found; serving the UI on loopback instead\n");
      desktop_mode = false;
    }
  }
  open_session_log(shell::resolve_app_paths(config::kIdentifier));

  shell::InvokeKey key = shell::InvokeKey::generate();
#ifdef KESTRINE_TEST_HOOKS
  write_test_key_file(key);
#endif
  shell::Builder builder(std::move(key));
  assemble(builder, std::vector<std::string>(argv + 1, argv + argc), desktop_mode);

  shell::AppContext context = make_context_on_thread(desktop_mode);
#ifdef KESTRINE_TEST_HOOKS
  if (test_origins) config::apply_test_origins(context, *test_origins);
#endif
  std::unique_ptr<shell::Shell> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrine: error while running the application: %s\n", e.what());
    return kFatalExit;
  }
  grant_access(*app);
  if (desktop_mode) {
    signal(SIGPIPE, SIG_IGN);
    std::_Exit(run_desktop(*app, std::move(instance), options->automation));
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return gboolean(G_SOURCE_REMOVE);
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  // A page that goes away mid-reply must not kill the process.
  signal(SIGPIPE, SIG_IGN);

  if (instance) {
    shell::Shell* shell_ptr = app.get();
    instance->listen(g_main_context_default(),
                     [shell_ptr](desktop::HandOver h) { on_second_instance(*shell_ptr, h); });
  }

  shell::LoopbackServer server(*app, shell::LoopbackOptions{options->port});
  try {
    server.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrine: %s\n", e.what());
    return 1;
  }

  struct Ready {
    shell::Shell* shell;
    shell::LoopbackServer* server;
  } ready{app.get(), &server};
  g_idle_add(
      [](gpointer data) {
        auto* r = static_cast<Ready*>(data);
        try {
          r->shell->ready();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "kestrine: Failed to setup app: %s\n", e.what());
          std::exit(kFatalExit);
        }
        std::printf("kestrine: serving at %s\n", r->server->launch_url().c_str());
        std::fflush(stdout);
        return gboolean(G_SOURCE_REMOVE);
      },
      &ready);

  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Nothing is torn down in order: tasks may still hold the runtime.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace kestrine::app
