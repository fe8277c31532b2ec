// Fetching database answers: the cache first, then one HTTP GET.
#include "lookup.h"

#include "drive_offset.h"

#include <zlib.h>

#include <cstdio>

namespace rip {

namespace {

// `parse` checks (and takes in) an answer's body; false with an error.
void fetch(Lookup& l, const std::string& url, const std::string& key, const LookupSettings& s,
           const std::function<bool(const std::string&, std::string&)>& parse) {
    l.url = url;
    std::string body, error;
    if (s.cache && s.cache->get(key, body) && parse(body, error)) {
        l.state = LookupState::Found;
        l.from_cache = true;
        return;
    }
    const HttpAnswer a = http_get(url, s.http);
    if (!a.reached) {
        l.error = a.error;
        return;
    }
    if (a.status == 404) {
        l.state = LookupState::Missing;
        return;
    }
    if (a.status != 200) {
        l.error = "HTTP status " + std::to_string(a.status);
        return;
    }
    if (!parse(a.body, error)) {
        l.error = "an answer that is not the database's (" + error + ")";
        return;
    }
    l.state = LookupState::Found;
    if (s.cache) s.cache->put(key, a.body);
}

std::string trim_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string Lookup::text() const {
    switch (state) {
    case LookupState::Found: return from_cache ? "found (from the cache)" : "found";
    case LookupState::Missing: return "disc not in the database";
    case LookupState::Failed: break;
    }
    return "lookup failed: " + error;
}

ArLookup lookup_accuraterip(const ArDiscId& id, const LookupSettings& s) {
    ArLookup l;
    const std::string path = id.path();
    fetch(l, trim_slash(s.accuraterip_url) + "/" + path, "accuraterip-" + path.substr(path.rfind('/') + 1), s,
          [&](const std::string& body, std::string& error) { return parse_accuraterip(body, id, l.records, error); });
    return l;
}

CtdbLookup lookup_ctdb(const Toc& toc, const LookupSettings& s) {
    CtdbLookup l;
    // The TOC can be long: its CRC32 and Adler-32 name the entry.
    const std::string t = ctdb_toc(toc);
    const auto* bytes = reinterpret_cast<const Bytef*>(t.data());
    char key[64];
    std::snprintf(key, sizeof key, "ctdb-%08lx%08lx.xml", ::crc32(0L, bytes, static_cast<uInt>(t.size())),
                  ::adler32(1L, bytes, static_cast<uInt>(t.size())));
    fetch(l, ctdb_url(trim_slash(s.ctdb_url), toc), key, s,
          [&](const std::string& body, std::string& error) { return parse_ctdb(body, l.entries, error); });
    return l;
}

Lookup lookup_drive_offsets(const LookupSettings& s, std::string& list) {
    Lookup l;
    fetch(l, trim_slash(s.accuraterip_url) + "/DriveOffsets.bin", "DriveOffsets.bin", s,
          [&](const std::string& body, std::string& error) {
              int ignored = 0;
              drive_offset_from_list(body, "", "", ignored, error);
              if (!error.empty()) return false;
              list = body;
              return true;
          });
    return l;
}

}  // namespace rip
