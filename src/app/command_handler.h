// The application's own commands: every IPC request that does not address a plugin.
#pragma once

#include <optional>
#include <string_view>

#include "shell/shell.h"

namespace kestrine::app {

enum class AppCommand {
  process_file,
  read_file_bytes,
  get_audio_files_from_paths,
  open_microphone_settings,
  tray_update_lang,
  po32_render_kit,
  po32_render_instrument,
  po32_render_pattern,
  po32_render_snapshot,
  po32_synth_hit,
  po32_parse_mtdrum,
  po32_decode_transfer,
  po32_decode_takes,
  po33_upload_begin,
  po33_upload_chunk,
  po33_upload_discard,
  po33_discard_takes,
  po33_decode_wav,
  po33_decode_take,
  po33_inspect,
  po33_export_sound,
  po33_object_bytes,
  po33_resample,
};

// Exact, case-sensitive match of a command name; nullopt for anything else.
std::optional<AppCommand> match_app_command(std::string_view name);

// True when `req.command` is one of the commands above: the request has been answered
// (inline commands) or will be by a task. False leaves the request unanswered.
bool invoke_app_command(shell::Request& req);

}  // namespace kestrine::app
