/*
 * Assembles the AppContext for the shell from constants, one main window and a given asset table.
 * The window argument affects only the capability; the main window is configured either way.
 */
#include "config/app_context.h"

// extern is needed because a const at namespace scope would otherwise have internal linkage.
extern const kestrine::shell::AssetTable kEmbeddedAssets;

namespace kestrine::config {

const shell::AssetTable& embedded_assets() { return kEmbeddedAssets; }

shell::AppContext make_app_context(const shell::AssetTable& assets, bool window) {
  shell::AppContext c;
  c.product_name = kProductName;
  c.version = kVersion;
  // Dereferenced at once, so kVersion must be text that parse_version accepts.
  c.semver = *shell::parse_version(kVersion);
  c.identifier = kIdentifier;
  c.package_name = "kestrine";
  c.authors = "Fenwright";
  c.app_scheme = kAppScheme;
  c.csp = kContentSecurityPolicy;
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(kProductName);
  main.width = 800;
  main.height = 600;
  main.min_width = 1200;
  main.min_height = 700;
  main.create_at_start = true;
  main.visible = false;      // the set-up hook shows it
  main.decorations = false;  // the page turns the native frame on
  main.shadow = true;
  main.focus = true;
  main.drag_drop_handling = false;
  main.zoom_hotkeys = false;
  main.browser_extensions = false;
  main.form_autofill = true;
  c.windows = {main};

  c.capability = main_capability(window);
  // Only the address is stored, so the table must outlive the context's use of it.
  c.assets = &assets;
  return c;
}

}  // namespace kestrine::config
