// The log of a whole rip: a plain text file written as the rip goes, so
// that an interrupted rip leaves a log of what it did.
#ifndef VANTO_RIP_LOG_H
#define VANTO_RIP_LOG_H

#include <cstdio>
#include <string>

namespace rip {

class RipLog {
public:
    RipLog() = default;
    ~RipLog();
    RipLog(const RipLog&) = delete;
    RipLog& operator=(const RipLog&) = delete;

    bool open(const std::string& path, std::string& error);  // no call: lines go nowhere
    void line(const std::string& text);                      // one line (newline added)
    void text(const std::string& text);                      // text as it is
    void close();

private:
    std::FILE* f_ = nullptr;
};

}  // namespace rip

#endif
