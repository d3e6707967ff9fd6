// The compiled-in application context: identity, the main window, the page's content
// security policy, the capability granted to the main window and the embedded assets.
#pragma once

#include <string_view>

#include "shell/assets.h"
#include "shell/context.h"

namespace kestrine::config {

inline constexpr std::string_view kProductName = "Kestrine";
inline constexpr std::string_view kVersion = "1.4.2";
// The maker's web domain with its labels reversed, then the product.
inline constexpr std::string_view kIdentifier = "com.fenwright.kestrine";
// The desktop window serves the page from this scheme; the policy names it.
inline constexpr std::string_view kAppScheme = "kestrine-app";
inline constexpr std::string_view kDeepLinkScheme = "kestrine";

// Hosts the page and the HTTP client may reach.
inline constexpr std::string_view kMakerSite = "fenwright.com";
inline constexpr std::string_view kDownloadHost = "download.fenwright.com";
inline constexpr std::string_view kNetworkServiceHost = "api.fenwright.com";
inline constexpr std::string_view kUsageReportSite = "eu.posthog.com";
inline constexpr std::string_view kUsageReportIngestHost = "eu.i.posthog.com";
inline constexpr std::string_view kDeviceMakerSite = "teenage.engineering";

// The page's policy, sent with every HTML page. Styles must stay under default-src
// with 'unsafe-inline': the static splash relies on style attributes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src blob: data: filesystem: ws: wss: kestrine-app: 'unsafe-inline' 'self'; "
    "img-src 'self' data: blob: https:; "
    "connect-src 'self' ipc: http://ipc.localhost https://eu.posthog.com https://eu.i.posthog.com "
    "https://teenage.engineering https://download.fenwright.com";

// The table compiled from the front-end's build output.
const shell::AssetTable& embedded_assets();

// The capability of the main window: every plugin command the page may call, with the
// scopes of the scoped ones. A served page (`window` false) is not granted the window's own
// plugins (the transfers' output stream).
shell::Capability main_capability(bool window = true);

// Builds the whole context; cannot fail.
shell::AppContext make_app_context(const shell::AssetTable& assets, bool window = true);

}  // namespace kestrine::config
