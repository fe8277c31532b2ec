// read(), write() and stat() on the emulated nodes.
//
// A descriptor of ours is a memfd: left alone, write() of an sg_io_hdr (the
// sg driver's queued interface) would "succeed" into it without running
// anything, and read() would return an empty file. Neither is emulated, so
// both fail loudly with ENOSYS and a message that names what is missing.
// stat() of a node the bed shows describes a device node (block for srN,
// character for sgN) instead of "no such file".
//
// Built without large-file redirection: this file defines stat and stat64
// under their own names.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shim.h"

using namespace vdrive::shim;

namespace {

template <typename Fn>
Fn next(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        std::fprintf(stderr, "libvdrive_shim: no next definition of %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

const char* node_prefix(const NodeName& n) { return n.node == Node::Sr ? "/dev/sr" : "/dev/sg"; }

// ENOSYS for a read or write on one of our descriptors, with the reason.
ssize_t not_emulated(const OpenFile& file, const char* call) {
    const char* what = file.name.node == Node::Sg
                           ? "the sg driver's queued interface (write() of an sg_io_hdr, read() of its answer)"
                           : "reading or writing the block device's data";
    std::fprintf(stderr, "libvdrive_shim: %s on %s%u: %s is not emulated; use SG_IO\n", call,
                 node_prefix(file.name), file.name.number, what);
    errno = ENOSYS;
    return -1;
}

// The node behind an absolute path, when the bed shows a device there.
template <typename Stat>
bool fill_node(const char* path, Stat* st) {
    if (!path || path[0] != '/') return false;
    auto name = parse_node(path);
    if (!name || !device_of(*name)) return false;
    std::memset(st, 0, sizeof *st);
    const bool sr = name->node == Node::Sr;
    // The kernel's majors: 11 for SCSI CD-ROM, 21 for SCSI generic.
    st->st_mode = (sr ? S_IFBLK : S_IFCHR) | 0660;
    st->st_rdev = makedev(sr ? 11 : 21, name->number);
    st->st_nlink = 1;
    st->st_blksize = sr ? 2048 : 4096;
    return true;
}

bool ours_at(int dirfd, const char* path) {
    (void)dirfd;  // only absolute paths name our nodes
    return path && path[0] == '/' && parse_node(path).has_value();
}

}  // namespace

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

// Only descriptors with a record answer ENOSYS: read() and write() run for
// every descriptor of the process, from signal handlers too, so they never
// adopt (a descriptor that arrived otherwise than by open gets its record
// from its first ioctl).
SHIM_EXPORT ssize_t read(int fd, void* buf, size_t n) {
    if (auto file = has_record(fd) ? lookup(fd) : std::nullopt) return not_emulated(*file, "read()");
    static const auto fn = next<ssize_t (*)(int, void*, size_t)>("read");
    return fn(fd, buf, n);
}

SHIM_EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
    if (auto file = has_record(fd) ? lookup(fd) : std::nullopt) return not_emulated(*file, "read()");
    static const auto fn = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
    return fn(fd, buf, n, buflen);
}

SHIM_EXPORT ssize_t write(int fd, const void* buf, size_t n) {
    if (auto file = has_record(fd) ? lookup(fd) : std::nullopt) return not_emulated(*file, "write()");
    static const auto fn = next<ssize_t (*)(int, const void*, size_t)>("write");
    return fn(fd, buf, n);
}

SHIM_EXPORT int stat(const char* path, struct stat* st) {
    if (ours_at(AT_FDCWD, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(const char*, struct stat*)>("stat");
    return fn(path, st);
}

SHIM_EXPORT int lstat(const char* path, struct stat* st) {
    if (ours_at(AT_FDCWD, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(const char*, struct stat*)>("lstat");
    return fn(path, st);
}

SHIM_EXPORT int stat64(const char* path, struct stat64* st) {
    if (ours_at(AT_FDCWD, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(const char*, struct stat64*)>("stat64");
    return fn(path, st);
}

SHIM_EXPORT int lstat64(const char* path, struct stat64* st) {
    if (ours_at(AT_FDCWD, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(const char*, struct stat64*)>("lstat64");
    return fn(path, st);
}

SHIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    if (ours_at(dirfd, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return fn(dirfd, path, st, flags);
}

SHIM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    if (ours_at(dirfd, path)) {
        if (fill_node(path, st)) return 0;
        errno = ENOENT;
        return -1;
    }
    static const auto fn = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return fn(dirfd, path, st, flags);
}
