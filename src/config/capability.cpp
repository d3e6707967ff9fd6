/*
 * Builds the list of plugin commands that the page in the window "main" may call. Starting from an
 * empty capability, repeated calls of grant turn a plugin name and its command names into keys
 * such as "plugin:fs|exists", attach the scope entries given, and append them; the finished value
 * is returned. No state is kept between calls, so a caller may alter its own copy, as
 * apply_test_origins does with the http scopes. The tests pin the number of commands for each
 * plugin and several scopes, so a change here usually needs one there.
 */
#include <initializer_list>
#include <string>

#include "config/app_context.h"

namespace kestrine::config {

namespace {

using shell::GrantedCommand;
using shell::ScopeEntry;

// The leading $NAME of a pattern is stored as written; nothing here expands it.
ScopeEntry path(std::string pattern) { return {ScopeEntry::Kind::path, std::move(pattern)}; }
ScopeEntry url(std::string pattern) { return {ScopeEntry::Kind::url, std::move(pattern)}; }

// Each key gets its own copy of `allow`, so changing one command's scope later leaves its
// neighbours alone. Nothing looks for a key already present: naming a command twice for one plugin
// would append two entries, which the capability test rejects.
void grant(shell::Capability& cap, std::string_view plugin, std::initializer_list<std::string_view> commands,
           const std::vector<ScopeEntry>& allow = {}) {
  for (auto command : commands) {
    cap.commands.push_back(GrantedCommand{"plugin:" + std::string(plugin) + "|" + std::string(command), allow, {}});
  }
}

std::string https_host(std::string_view host) { return "https://" + std::string(host) + "/*"; }

}  // namespace

shell::Capability main_capability(bool window) {
  shell::Capability cap;
  cap.identifier = "main-capability";
  // The context's window carries the same label; the two must be changed together.
  cap.windows = {"main"};
  cap.local_pages_only = true;

  grant(cap, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"});
  grant(cap, "deep-link", {"get_current"});
  grant(cap, "dialog", {"message", "open", "save"});
  grant(cap, "event", {"emit", "emit_to", "listen", "unlisten"});

  const std::vector<ScopeEntry> po33_folders = {path("$APPDATA/po33-backups"), path("$APPDATA/po33-backups/**"),
                                                path("$APPDATA/po33-kits"), path("$APPDATA/po33-kits/**")};
  grant(cap, "fs", {"exists"}, po33_folders);
  {
    // Works on a copy, so that the Documents folder is added for mkdir and not for exists. The
    // capability test expects it as the first entry.
    auto mkdir = po33_folders;
    mkdir.insert(mkdir.begin(), path("$DOCUMENT/Kestrine"));
    grant(cap, "fs", {"mkdir"}, mkdir);
  }
  // A single * takes in what lies directly in Downloads, not its subfolders.
  grant(cap, "fs", {"open", "write", "write_file"},
        {path("$DOWNLOAD/*"), path("$APPDATA/po33-backups/**"), path("$APPDATA/po33-kits/**")});
  // Listing needs the folder's own pattern, hence the bare entries. The backups folder is not
  // among them.
  grant(cap, "fs", {"read_dir"}, {path("$APPDATA/po33-kits"), path("$APPDATA/po33-kits/**"), path("$APPLOG")});
  grant(cap, "fs", {"read_file"}, {path("$APPDATA/po33-backups/**"), path("$APPDATA/po33-kits/**")});
  // An aborted kit export removes its partial archive, under whichever numbered name it took.
  grant(cap, "fs", {"remove"},
        {path("$DOWNLOAD/*.mtpreset"), path("$DOWNLOAD/po33-kit-for-corvel.zip"),
         path("$DOWNLOAD/po33-kit-for-corvel (*).zip"), path("$APPDATA/po33-backups/**"), path("$APPDATA/po33-kits/**"),
         path("$APPLOG/session_*.log"), path("$APPLOG/session.log.*")});
  // This entry goes into the deny list and is held by plugin, not by command, so the fs grants
  // above need not repeat it.
  cap.global_scopes.push_back({"fs", {}, {path("$APPLOCALDATA/EBWebView/**")}});

  // The five commands share these five hosts. Of the two usage hosts only the ingest one is here,
  // while the policy's connect-src names both; production_sources accounts for that difference.
  grant(cap, "http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
        {url(https_host(kMakerSite)), url(https_host(kDownloadHost)), url(https_host(kNetworkServiceHost)),
         url(https_host(kUsageReportIngestHost)), url(https_host(kDeviceMakerSite))});
  // The installer streams straight into the Downloads folder.
  grant(cap, "http", {"fetch_download"}, {path("$DOWNLOAD/*")});
  grant(cap, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant(cap, "log", {"log"});
  grant(cap, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"});
  grant(cap, "notification",
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
         "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
         "register_listener", "remove_active", "request_permission", "show"});
  // Web and mail addresses only: a URL of another scheme, such as file:, matches none of the three
  // patterns.
  grant(cap, "opener", {"open_url"}, {url("https://*"), url("http://*"), url("mailto:*")});
  grant(cap, "opener", {"open_path"}, {path("$DOWNLOAD/**")});
  grant(cap, "os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"});
  grant(cap, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  grant(cap, "process", {"exit", "restart"});
  grant(cap, "resources", {"close"});
  grant(cap, "fenwright-library",
        {"delete_asset", "device_bind", "device_rename", "device_sighted", "devices_list", "export_asset", "gc",
         "get_asset", "import", "journal_advance", "journal_attach_recovery", "journal_begin", "journal_fail",
         "journal_list", "journal_resolve", "list_assets", "purge_expired", "read_object", "read_object_chunk",
         "recycle_assign_device", "recycle_begin_app_restore", "recycle_cancel_app_restore", "recycle_capture",
         "recycle_delete", "recycle_empty", "recycle_finish_app_restore", "recycle_finish_capture_restore",
         "recycle_import_legacy", "recycle_list", "recycle_pin", "recycle_plan_restore", "recycle_put_app_item",
         "recycle_restore", "recycle_undo_delete", "register_kinds", "rename_asset", "save_copy",
         "save_copy_available", "save_copy_entries", "save_copy_entry", "stage_abort", "stage_append", "stage_begin",
         "stage_bytes", "stage_finish", "status", "update_asset"});
  grant(cap, "store",
        {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
         "set", "values"});
  // The one grant that depends on `window`. A served page gets no key of this plugin, so its list
  // is three commands shorter.
  if (window) grant(cap, "transfer-output", {"play", "status", "stop"});
  grant(cap, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  grant(cap, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant(cap, "window",
        {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
         "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
         "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
         "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
         "scene_identifier", "set_decorations", "set_focus", "set_fullscreen", "set_size", "show",
         "start_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"});
  return cap;
}

}  // namespace kestrine::config
