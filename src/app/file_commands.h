// The application's small file commands and the microphone-settings command, answered
// inline on the main context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace kestrine::app {

// The eight audio extensions, in their fixed order.
inline constexpr std::string_view kAudioExtensions[] = {"wav", "flac", "mp3", "ogg", "aiff", "aif", "m4a", "opus"};

// The text after the last dot of the last component; empty when there is none (no dot,
// only a leading dot as in ".wav", or "..").
std::string_view path_extension(std::string_view path);
// Valid UTF-8 and one of the audio extensions, ignoring ASCII letter case.
bool is_audio_extension(std::string_view extension);
// Walks `folder` depth first, links followed, appending the audio files found. A link
// back to a folder already on the walk's path is not entered again, so link cycles end.
// Returns the failure text, or an empty string on success.
// True for a path the walk may enter or list.
using PathCheck = std::function<bool(const std::string&)>;
// Entries that fail `allowed` (when given) are skipped.
std::string collect_audio_files(const std::string& folder, std::vector<std::string>& out,
                                const PathCheck& allowed = {});

// `read_file_bytes` refuses larger files: its answer takes about four times the file.
inline constexpr std::uint64_t kMaxReadFileBytes = std::uint64_t(64) << 20;

// Text of the answer of `process_file` (16 characters).
inline constexpr std::string_view kProcessFileGreeting = "File received ok";

void process_file(shell::Request& req);
void read_file_bytes(shell::Request& req);
void get_audio_files_from_paths(shell::Request& req);
void open_microphone_settings(shell::Request& req);

}  // namespace kestrine::app
