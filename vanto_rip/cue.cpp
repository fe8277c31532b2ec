// CUE sheet text.
#include "cue.h"

#include <cstdio>

namespace rip {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? '\'' : c;
    return out + "\"";
}

}  // namespace

std::string cue_sheet(const Toc& toc, const std::vector<CueTrack>& tracks, const DiscIds& ids) {
    std::string s;
    if (!ids.freedb.empty()) s += "REM DISCID " + ids.freedb + "\n";
    if (!ids.musicbrainz.empty()) s += "REM MUSICBRAINZ_DISCID " + ids.musicbrainz + "\n";
    s += "REM COMMENT \"vanto_rip\"\n";
    char line[128];
    for (const Track& t : toc.tracks)
        if (!t.audio) {
            std::snprintf(line, sizeof line, "REM DATA TRACK %02d NOT COPIED\n", t.number);
            s += line;
        }
    for (const CueTrack& c : tracks) {
        s += "FILE " + quoted(c.file) + " WAVE\n";
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", c.track->number);
        s += line;
        std::string flags;
        if (c.track->control & 0x2) flags += " DCP";
        if (c.track->control & 0x8) flags += " 4CH";
        if (c.track->control & 0x1) flags += " PRE";
        if (!flags.empty()) s += "    FLAGS" + flags + "\n";
        s += "    INDEX 01 00:00:00\n";
    }
    return s;
}

}  // namespace rip
