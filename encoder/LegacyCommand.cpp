#include "LegacyCommand.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <set>

namespace LegacyCommand {

namespace {

// Legacy options that take a value, and what FFmpeg calls them now. The names kept as they are
// still work unchanged.
const std::map<std::string, std::string> &valueOptions() {
    static const std::map<std::string, std::string> options = {
        {"-b", "-b:v"},           {"-r", "-r"},        {"-s", "-s"},
        {"-vcodec", "-c:v"},      {"-vtag", "-tag:v"}, {"-aspect", "-aspect"},
        {"-bt", "-bt"},           {"-f", "-f"},        {"-target", "-target"},
        {"-bufsize", "-bufsize"}, {"-g", "-g"},        {"-qscale", "-q:v"},
        {"-maxrate", "-maxrate"}, {"-acodec", "-c:a"}, {"-atag", "-tag:a"},
        {"-ab", "-b:a"},          {"-ar", "-ar"},      {"-ac", "-ac"},
    };
    return options;
}

// Output options that only concern the video stream; an audio-only output drops them.
bool isVideoOption(const std::string &ffmpegName) {
    static const std::set<std::string> video = {"-b:v", "-r", "-s",       "-c:v",     "-tag:v", "-aspect",
                                                "-bt",  "-g", "-bufsize", "-maxrate", "-q:v",   "-vf"};
    return video.count(ffmpegName) > 0;
}

// Containers that hold no video: without "-vn" FFmpeg would carry a source's cover art along as a
// picture stream, or fail on a video stream the container cannot hold.
bool isAudioContainer(const std::string &ffmpegFormat) {
    return ffmpegFormat == "mp3" || ffmpegFormat == "wav" || ffmpegFormat == "adts" || ffmpegFormat == "ac3";
}

std::string lowerExtension(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A path that FFmpeg reads as a plain file whatever its name. An absolute path already is one; any
// other gets FFmpeg's "file:" prefix, so that no leading "-" and no "pipe:" or "http:" can change
// what it does.
std::string asFile(const std::string &path) {
    return path.front() == '/' ? path : "file:" + path;
}

struct Option {
    std::string name; // FFmpeg's name
    std::string value;
    bool hasValue = false;
};

} // namespace

std::string audioCodec(const std::string &legacy) {
    // This FFmpeg has no FAAC and no AMR encoder; its own AAC encoder is the closest codec that the
    // 3GP, 3G2, MP4, MOV and raw AAC outputs accept.
    static const std::map<std::string, std::string> renamed = {
        {"libfaac", "aac"},   {"libvo_aacenc", "aac"},      {"libamr_nb", "aac"},
        {"libamr_wb", "aac"}, {"libopencore_amrnb", "aac"}, {"libvo_amrwbenc", "aac"},
    };
    const auto it = renamed.find(legacy);
    return it == renamed.end() ? legacy : it->second;
}

std::string containerName(const std::string &legacy) {
    // A raw AAC stream is FFmpeg's "adts" muxer.
    return legacy == "aac" ? "adts" : legacy;
}

Translation translate(const std::vector<std::string> &args) {
    Translation t;
    if (args.empty()) {
        t.error = "No input and no output file given";
        return t;
    }
    const std::string &output = args.back();
    const std::size_t optionEnd = args.size() - 1; // the last argument is the output

    bool haveInput = false;
    std::string input;
    bool overwrite = false;
    bool haveMaxrate = false;
    std::string format;
    std::vector<Option> options;

    for (std::size_t i = 0; i < optionEnd; ++i) {
        const std::string &arg = args[i];
        if (arg == "-i") {
            if (i + 1 >= optionEnd) {
                t.error = "No output file given";
                return t;
            }
            haveInput = true;
            input = args[++i];
            continue;
        }
        if (arg == "-y") {
            overwrite = true;
            continue;
        }
        if (arg == "-sameq") {
            // Removed from FFmpeg; the finest fixed quantiser is the nearest meaning.
            options.push_back({"-q:v", "1", true});
            continue;
        }
        if (arg == "-deinterlace") {
            options.push_back({"-vf", "yadif", true});
            continue;
        }
        const auto known = valueOptions().find(arg);
        if (known == valueOptions().end()) {
            options.push_back({arg, {}, false}); // passes through as it stands
            continue;
        }
        if (i + 1 >= optionEnd) {
            t.error = "No output file given";
            return t;
        }
        std::string value = args[++i];
        const std::string &name = known->second;
        if (name == "-c:a") {
            value = audioCodec(value);
        } else if (name == "-f") {
            value = containerName(value);
            format = value;
        } else if (name == "-maxrate") {
            haveMaxrate = true;
        }
        options.push_back({name, value, true});
    }

    if (!haveInput) {
        t.error = "No input file given";
        return t;
    }
    if (input.empty()) {
        t.error = "Source file not found";
        return t;
    }
    if (output.empty()) {
        t.error = "Destination file could not be created";
        return t;
    }

    if (format.empty()) {
        const std::string ext = lowerExtension(output);
        t.audioOnly = ext == "mp3" || ext == "wav" || ext == "aac" || ext == "ac3";
    } else {
        t.audioOnly = isAudioContainer(format);
    }

    // Never ask on the terminal (there is none), and keep the text to what the program reads.
    t.arguments = {"-nostdin", "-hide_banner", "-i", asFile(input)};
    if (overwrite) {
        t.arguments.push_back("-y");
    }
    for (const Option &o : options) {
        if (t.audioOnly && isVideoOption(o.name)) {
            continue;
        }
        // A buffer size without a maximum rate stops the encoder from opening (and FFmpeg has
        // already emptied the destination by then).
        if (o.name == "-bufsize" && !haveMaxrate) {
            continue;
        }
        t.arguments.push_back(o.name);
        if (o.hasValue) {
            t.arguments.push_back(o.value);
        }
    }
    if (t.audioOnly) {
        t.arguments.push_back("-vn");
    }
    t.arguments.push_back(asFile(output));
    return t;
}

} // namespace LegacyCommand
