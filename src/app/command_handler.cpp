#include "app/command_handler.h"

#include "app/desktop.h"

#include <array>
#include <utility>

#include "app/file_commands.h"
#include "po32/po32.h"
#include "po33/po33.h"

namespace kestrine::app {

namespace {

using C = AppCommand;
struct Named {
  std::string_view name;
  AppCommand command;
};

// Names grouped by length, each group in comparison order: the length decides first,
// so most unknown names are refused without a single comparison.
constexpr std::array<Named, 23> kCommands{{
    {"process_file", C::process_file},
    {"po33_inspect", C::po33_inspect},
    {"po33_resample", C::po33_resample},
    {"po32_synth_hit", C::po32_synth_hit},
    {"read_file_bytes", C::read_file_bytes},
    {"po32_render_kit", C::po32_render_kit},
    {"po33_decode_wav", C::po33_decode_wav},
    {"tray_update_lang", C::tray_update_lang},
    {"po33_decode_take", C::po33_decode_take},
    {"po32_parse_mtdrum", C::po32_parse_mtdrum},
    {"po32_decode_takes", C::po32_decode_takes},
    {"po33_upload_begin", C::po33_upload_begin},
    {"po33_upload_chunk", C::po33_upload_chunk},
    {"po33_export_sound", C::po33_export_sound},
    {"po33_object_bytes", C::po33_object_bytes},
    {"po33_discard_takes", C::po33_discard_takes},
    {"po32_render_pattern", C::po32_render_pattern},
    {"po33_upload_discard", C::po33_upload_discard},
    {"po32_render_snapshot", C::po32_render_snapshot},
    {"po32_decode_transfer", C::po32_decode_transfer},
    {"po32_render_instrument", C::po32_render_instrument},
    {"open_microphone_settings", C::open_microphone_settings},
    {"get_audio_files_from_paths", C::get_audio_files_from_paths},
}};

template <class T>
std::shared_ptr<T> managed(shell::Request& req, std::string_view type) {
  auto state = req.app.state ? req.app.state->try_get<T>() : nullptr;
  if (!state) {
    req.resolver.reject_text("state `" + std::string(type) + "` is not managed; command `" + req.command +
                             "` cannot run");
  }
  return state;
}

}  // namespace

std::optional<AppCommand> match_app_command(std::string_view name) {
  const std::size_t n = name.size();
  if (n < 12 || n > 26 || n == 21 || n == 23 || n == 25) return std::nullopt;
  for (const auto& c : kCommands) {
    if (c.name.size() == n && c.name == name) return c.command;
  }
  return std::nullopt;
}

bool invoke_app_command(shell::Request& req) {
  auto command = match_app_command(req.command);
  if (!command) return false;
  switch (*command) {
    case C::process_file: process_file(req); break;
    case C::read_file_bytes: read_file_bytes(req); break;
    case C::get_audio_files_from_paths: get_audio_files_from_paths(req); break;
    case C::open_microphone_settings: open_microphone_settings(req); break;
    case C::tray_update_lang: tray_update_lang(req); break;
    case C::po32_render_kit: po32::po32_render_kit(req); break;
    case C::po32_render_instrument: po32::po32_render_instrument(req); break;
    case C::po32_render_pattern: po32::po32_render_pattern(req); break;
    case C::po32_render_snapshot: po32::po32_render_snapshot(req); break;
    case C::po32_synth_hit: po32::po32_synth_hit(req); break;
    case C::po32_parse_mtdrum: po32::po32_parse_mtdrum(req); break;
    case C::po32_decode_transfer: po32::po32_decode_transfer(req); break;
    case C::po32_decode_takes: po32::po32_decode_takes(req); break;
    case C::po33_upload_begin:
      if (auto u = managed<po33::Uploads>(req, "Uploads")) po33::po33_upload_begin(req, *u);
      break;
    case C::po33_upload_chunk:
      if (auto u = managed<po33::Uploads>(req, "Uploads")) po33::po33_upload_chunk(req, *u);
      break;
    case C::po33_upload_discard:
      if (auto u = managed<po33::Uploads>(req, "Uploads")) po33::po33_upload_discard(req, *u);
      break;
    case C::po33_discard_takes:
      if (auto s = managed<po33::Store<po33::Take>>(req, "Store<Take>")) po33::po33_discard_takes(req, *s);
      break;
    case C::po33_decode_wav: po33::spawn_po33_decode_wav(std::move(req)); break;
    case C::po33_decode_take: po33::spawn_po33_decode_take(std::move(req)); break;
    case C::po33_inspect: po33::spawn_po33_inspect(std::move(req)); break;
    case C::po33_export_sound: po33::spawn_po33_export_sound(std::move(req)); break;
    case C::po33_object_bytes: po33::spawn_po33_object_bytes(std::move(req)); break;
    case C::po33_resample: po33::spawn_po33_resample(std::move(req)); break;
  }
  return true;
}

}  // namespace kestrine::app
