// Audio files (WAV with the 44-byte PCM header, or FLAC) through
// libsndfile, and file names from a template.
#ifndef VANTO_RIP_OUTPUT_H
#define VANTO_RIP_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

struct sf_private_tag;

namespace rip {

// Checks a name template: exactly one %d conversion (flags 0 and a width
// up to 2 digits allowed, e.g. %02d), %% for a percent sign, no '/'.
bool check_template(const std::string& name_template, std::string& error);
// The file name for a track (the template must have passed check_template).
std::string track_file_name(const std::string& name_template, int track);

// Creates the folder (and its parents) when missing.
bool make_folder(const std::string& path, std::string& error);
std::string join_path(const std::string& dir, const std::string& name);

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    bool open(const std::string& path, Format format, std::string& error);
    // CD audio bytes: 16-bit little-endian stereo, a multiple of 4 bytes.
    bool write(const std::uint8_t* data, std::size_t bytes, std::string& error);
    bool close(std::string& error);
    // Closes and deletes the file (an interrupted rip).
    void discard();

private:
    sf_private_tag* file_ = nullptr;
    std::string path_;
    std::vector<short> samples_;
};

}  // namespace rip

#endif
