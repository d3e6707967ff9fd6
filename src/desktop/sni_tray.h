// The tray icon on Linux desktops: a StatusNotifierItem on the session bus with its
// menu exported as a dbusmenu. AppIndicator libraries give no left clicks, which the
// tray needs, so the item is our own. Where no tray host (watcher) runs, creation
// fails and the program runs without a tray icon.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/tray.h"

namespace kestrine::desktop {

// Decodes a compiled-in tray image. Throws std::runtime_error when it cannot be decoded.
struct TrayPixmap {
  int width = 0, height = 0;
  std::vector<unsigned char> argb;  // ARGB32, network byte order
};
std::vector<TrayPixmap> decode_tray_image(TrayImage image);

class SniTrayHost final : public TrayHost {
 public:
  SniTrayHost();
  ~SniTrayHost() override;

  // Handlers called on the main context.
  void set_handlers(std::function<void(std::string_view id)> on_menu, std::function<void(const TrayMouseEvent&)> on_icon);

  bool create(TrayImage image, const std::vector<TrayMenuItem>& menu, std::string_view tooltip) override;
  bool exists() override;
  bool set_image(TrayImage image) override;
  bool set_menu(const std::vector<TrayMenuItem>* menu) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrine::desktop
