#include "app/command_handler.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "app/desktop.h"
#include "app/file_commands.h"
#include "shell/managed_state.h"
#include "po32/po32.h"
#include "po33/po33.h"
#include "transfer_output/transfer_output.h"

namespace kestrine::app {

namespace {

// A command that goes on as a task of its own, taking the request with it.
template <void (*Spawn)(shell::Request)>
void spawned(shell::Request& req) {
  Spawn(std::move(req));
}

// In the window a transfer's render also stays with the native side a while, so its output can
// play it by the token in the reply's header without the samples coming back from the page.
// The kept samples are the render's own; the reply is made from them. Where nothing keeps
// renders (a served page plays transfers itself) the render answers as it always does.
template <void (*Render)(shell::Request&, po32::RenderAnswer)>
void kept_render(shell::Request& req) {
  auto kept = req.app.state ? req.app.state->try_get<transfer_output::Rendered>() : nullptr;
  if (!kept) return Render(req, nullptr);
  Render(req, [kept](shell::Request& r, std::vector<float> samples, std::uint32_t sample_rate) {
    auto pcm = std::make_shared<transfer_output::Pcm>();
    pcm->samples = std::move(samples);
    pcm->rate = sample_rate;
    shell::Reply reply = shell::Reply::raw(po32::sample_body(pcm->samples));
    if (sample_rate > 0 && !pcm->samples.empty())
      reply.headers.emplace_back(std::string(transfer_output::kTokenHeader), kept->keep(std::move(pcm)));
    r.resolver.respond(std::move(reply));
  });
}

using po33::Store;
using po33::Take;
using po33::Uploads;

const std::unordered_map<std::string_view, AppHandler>& commands() {
  static const std::unordered_map<std::string_view, AppHandler> table{
      {"process_file", process_file},
      {"read_file_bytes", read_file_bytes},
      {"get_audio_files_from_paths", get_audio_files_from_paths},
      {"open_microphone_settings", open_microphone_settings},
      {"tray_update_lang", tray_update_lang},
      {"po32_render_kit", kept_render<po32::po32_render_kit>},
      {"po32_render_instrument", kept_render<po32::po32_render_instrument>},
      {"po32_render_pattern", kept_render<po32::po32_render_pattern>},
      {"po32_render_snapshot", kept_render<po32::po32_render_snapshot>},
      {"po32_synth_hit", po32::po32_synth_hit},
      {"po32_parse_mtdrum", po32::po32_parse_mtdrum},
      {"po32_decode_transfer", po32::po32_decode_transfer},
      {"po32_decode_takes", po32::po32_decode_takes},
      {"po33_upload_begin",
       [](shell::Request& r) {
         if (auto s = shell::managed_state<Uploads>(r, "Uploads")) po33::po33_upload_begin(r, *s);
       }},
      {"po33_upload_chunk",
       [](shell::Request& r) {
         if (auto s = shell::managed_state<Uploads>(r, "Uploads")) po33::po33_upload_chunk(r, *s);
       }},
      {"po33_upload_discard",
       [](shell::Request& r) {
         if (auto s = shell::managed_state<Uploads>(r, "Uploads")) po33::po33_upload_discard(r, *s);
       }},
      {"po33_discard_takes",
       [](shell::Request& r) {
         if (auto s = shell::managed_state<Store<Take>>(r, "Store<Take>")) po33::po33_discard_takes(r, *s);
       }},
      {"po33_decode_wav", spawned<po33::spawn_po33_decode_wav>},
      {"po33_decode_take", spawned<po33::spawn_po33_decode_take>},
      {"po33_inspect", spawned<po33::spawn_po33_inspect>},
      {"po33_export_sound", spawned<po33::spawn_po33_export_sound>},
      {"po33_object_bytes", spawned<po33::spawn_po33_object_bytes>},
      {"po33_resample", spawned<po33::spawn_po33_resample>},
  };
  return table;
}

}  // namespace

AppHandler find_app_command(std::string_view name) {
  auto it = commands().find(name);
  return it == commands().end() ? nullptr : it->second;
}

std::size_t app_command_count() { return commands().size(); }

bool invoke_app_command(shell::Request& req) {
  AppHandler handler = find_app_command(req.command);
  if (!handler) return false;
  handler(req);
  return true;
}

}  // namespace kestrine::app
