#pragma once

#include <string>
#include <vector>

// The legacy FFmpeg-style command line that the program hands to avformat.dll, turned into one that
// today's FFmpeg accepts. Plain C++: the encoder front needs no Qt.
namespace LegacyCommand {

struct Translation {
    std::vector<std::string> arguments; // FFmpeg's arguments, without the program name
    std::string error;                  // why the line cannot be run; empty when it can
    bool audioOnly = false;             // the output keeps no video stream
};

// args: the front's arguments (without its own name): "-i" SOURCE, options, and the output as the
// last argument. Option values are taken one argument each; unknown arguments pass through in order.
Translation translate(const std::vector<std::string> &args);

// The encoder FFmpeg knows for a legacy codec name (the name itself when FFmpeg has it).
std::string audioCodec(const std::string &legacy);
// FFmpeg's name for a legacy container name given with "-f".
std::string containerName(const std::string &legacy);

} // namespace LegacyCommand
