// The interposed entry points. Paths and descriptors that are not the
// emulated devices' go unchanged to the next definition.
//
// Built without large-file redirection and fortification: this file defines
// open, open64 and friends under their own names.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>

#include "real.h"
#include "shim.h"

using namespace vdrive::shim;

namespace {

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Every open variant. Ours by name: "/dev/srN" or "/dev/sgN" (only absolute
// paths; openat's directory plays no part). Otherwise the real open; when
// the system has no device behind the node (ENXIO, ENODEV), the node is ours
// if its device number is an SCSI CD-ROM's or sg's that the bed has (a
// mknod'ed node or a link to one, under any name).
template <typename RealOpen>
int open_any(int dirfd, const char* path, int flags, RealOpen real_open) {
    if (path && path[0] == '/') {
        if (auto node = parse_node(path))
            return open_node(*node, flags);
    }
    const int fd = real_open();
    if (fd >= 0 || (errno != ENXIO && errno != ENODEV))
        return fd;
    const int saved = errno;
    if (auto node = node_by_number(dirfd, path); node && device_of(*node))
        return open_node(*node, flags);
    errno = saved;
    return -1;
}

}  // namespace

// The mode argument of the variadic opens, read only when the flags say it
// was passed.
#define SHIM_MODE(flags, mode)                \
    mode_t mode = 0;                          \
    if (takes_mode(flags)) {                  \
        va_list ap;                           \
        va_start(ap, flags);                  \
        mode = va_arg(ap, mode_t);            \
        va_end(ap);                           \
    }

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

SHIM_EXPORT int vdrive_shim_loaded(void) {
    return 1;
}

SHIM_EXPORT int open(const char* path, int flags, ...) {
    SHIM_MODE(flags, mode)
    return open_any(AT_FDCWD, path, flags, [&] { return real::open()(path, flags, mode); });
}

SHIM_EXPORT int open64(const char* path, int flags, ...) {
    SHIM_MODE(flags, mode)
    return open_any(AT_FDCWD, path, flags, [&] { return real::open64()(path, flags, mode); });
}

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    SHIM_MODE(flags, mode)
    return open_any(dirfd, path, flags, [&] { return real::openat()(dirfd, path, flags, mode); });
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    SHIM_MODE(flags, mode)
    return open_any(dirfd, path, flags, [&] { return real::openat64()(dirfd, path, flags, mode); });
}

// The fortified forms (_FORTIFY_SOURCE) that callers without a mode reach.
SHIM_EXPORT int __open_2(const char* path, int flags) {
    return open_any(AT_FDCWD, path, flags, [&] { return real::open_2()(path, flags); });
}

SHIM_EXPORT int __open64_2(const char* path, int flags) {
    return open_any(AT_FDCWD, path, flags, [&] { return real::open64_2()(path, flags); });
}

SHIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return open_any(dirfd, path, flags, [&] { return real::openat_2()(dirfd, path, flags); });
}

SHIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return open_any(dirfd, path, flags, [&] { return real::openat64_2()(dirfd, path, flags); });
}

// ioctl's one argument, a pointer on every request the shim answers.
#define SHIM_IOCTL_ARG(request, arg)    \
    va_list ap;                         \
    va_start(ap, request);              \
    void* arg = va_arg(ap, void*);      \
    va_end(ap);

namespace {

int ioctl_any(int fd, unsigned long request, void* arg, real::IoctlFn next) {
    if (auto file = lookup(fd))
        return node_ioctl(*file, request, arg);
    return next(fd, request, arg);
}

}  // namespace

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    SHIM_IOCTL_ARG(request, arg)
    return ioctl_any(fd, request, arg, real::ioctl());
}

#if __SIZEOF_POINTER__ == 4
// 32-bit glibc 2.34 and later: callers built with a 64-bit time_t (32-bit
// Wine among them) call ioctl by this name.
SHIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) noexcept {
    SHIM_IOCTL_ARG(request, arg)
    return ioctl_any(fd, request, arg, real::ioctl_time64());
}
#endif

SHIM_EXPORT int close(int fd) {
    forget(fd);
    return real::close()(fd);
}
