// The CUE sheet of the copied tracks.
#ifndef VANTO_RIP_CUE_H
#define VANTO_RIP_CUE_H

#include <string>
#include <vector>

#include "discid.h"
#include "toc.h"

namespace rip {

struct CueTrack {
    const Track* track = nullptr;
    std::string file;  // the audio file's name, relative to the sheet
};

// One FILE per track, each track's INDEX 01 at the start of its file
// (pregaps stay at the end of the previous track's file: the interface
// offers no sub-channel read to find them). Data tracks appear as REM lines.
// The file type is WAVE for FLAC files too, as players expect.
std::string cue_sheet(const Toc& toc, const std::vector<CueTrack>& tracks, const DiscIds& ids);

}  // namespace rip

#endif
