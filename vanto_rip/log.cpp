// Log file output.
#include "log.h"

#include <cerrno>
#include <cstring>

namespace rip {

RipLog::~RipLog() { close(); }

bool RipLog::open(const std::string& path, std::string& error) {
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) {
        error = "cannot write the log '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

void RipLog::line(const std::string& s) { text(s + "\n"); }

void RipLog::text(const std::string& s) {
    if (!f_) return;
    std::fwrite(s.data(), 1, s.size(), f_);
    std::fflush(f_);
}

void RipLog::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

}  // namespace rip
