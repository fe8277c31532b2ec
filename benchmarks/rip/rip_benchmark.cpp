// Times vanto_rip's reading on the emulated drive (run with the device shim
// preloaded and VDRIVE_CONFIG naming bench.conf):
//   1. a plain SG_IO loop of READ CD commands (26 sectors each) on /dev/sr0:
//      the baseline;
//   2. burst mode: the ripper's reading path (NtReadCD through the library,
//      track extraction) with the same block size;
//   3. secure mode: two passes with the cache-defeat read between them;
//   4. the checksums (CRC32, AccurateRip v1 and v2) over the same audio.
// Each is run several times, alternating; the medians are compared.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "checksum.h"
#include "drive.h"
#include "offset.h"
#include "reader.h"
#include "toc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kBlock = 26;
constexpr int kRounds = 11;
// Secure mode's span (sectors read before the cache-defeat read and the
// second pass) trades seeks on a real drive against memory traffic here.
const std::vector<std::uint32_t> kSpans = {26 * 4, 26 * 10, 26 * 40};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The baseline: READ CD (BEh, whole sector) in a loop on the device node.
bool sg_loop(const rip::Toc& toc, double& secs) {
    const int fd = open("/dev/sr0", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror("/dev/sr0");
        return false;
    }
    std::vector<std::uint8_t> buf(kBlock * rip::kSectorBytes);
    std::uint8_t sense[32];
    const auto t0 = Clock::now();
    for (std::uint32_t lba = 0; lba < toc.leadout; lba += kBlock) {
        const std::uint32_t n = std::min(kBlock, toc.leadout - lba);
        std::uint8_t cdb[12] = {0xBE, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 0xF8, 0, 0};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.cmd_len = sizeof cdb;
        h.cmdp = cdb;
        h.dxferp = buf.data();
        h.dxfer_len = n * rip::kSectorBytes;
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.timeout = 20000;
        if (ioctl(fd, SG_IO, &h) != 0 || h.status != 0) {
            std::fprintf(stderr, "SG_IO READ CD at %u failed\n", lba);
            close(fd);
            return false;
        }
    }
    secs = seconds_since(t0);
    close(fd);
    return true;
}

// The library alone: NtReadCD of the same reads, nothing around it.
bool library_loop(rip::Drive& drive, const rip::Toc& toc, double& secs) {
    std::vector<std::uint8_t> buf(kBlock * rip::kSectorBytes);
    const auto t0 = Clock::now();
    for (std::uint32_t lba = 0; lba < toc.leadout; lba += kBlock) {
        const std::uint32_t n = std::min(kBlock, toc.leadout - lba);
        if (!drive.read(buf.data(), lba, n)) {
            std::fprintf(stderr, "NtReadCD at %u failed\n", lba);
            return false;
        }
    }
    secs = seconds_since(t0);
    return true;
}

// The ripper's path over every track; `sink` sees the audio.
bool rip_all(rip::Drive& drive, const rip::Toc& toc, bool secure, double& secs,
             const std::function<bool(const std::uint8_t*, std::size_t)>& sink, std::uint32_t span = 0) {
    rip::ReaderSettings s;
    s.secure = secure;
    s.block = kBlock;
    if (span) s.span = span;
    rip::Reader reader([&drive](std::uint8_t* out, std::uint32_t lba, std::uint32_t n) { return drive.read(out, lba, n); },
                       s, 0, toc.leadout - 1);
    const auto t0 = Clock::now();
    for (const rip::Track& t : toc.tracks) {
        rip::ReadStats stats;
        std::int64_t stopped = -1;
        if (!rip::extract_track(toc, t, 0, reader, stats, nullptr, nullptr, sink, stopped) || stats.failed()) {
            std::fprintf(stderr, "reading track %d failed\n", t.number);
            return false;
        }
    }
    secs = seconds_since(t0);
    return true;
}

}  // namespace

int main() {
    rip::Drive drive;
    std::string error;
    TOC_INFORMATION raw{};
    vanto_ulong status = 0;
    rip::Toc toc;
    if (!drive.open(rip::Family::Nt, 0, error) || !drive.read_toc(raw, status) || !rip::parse_toc(raw, toc, error)) {
        std::fprintf(stderr, "rip_benchmark: no emulated drive with a disc (%s); run it through ctest\n",
                     error.c_str());
        return 1;
    }
    const double audio_seconds = toc.leadout / 75.0;
    std::vector<std::uint8_t> sample(kBlock * rip::kSectorBytes);
    drive.read(sample.data(), 0, 1);  // the library's read-method detection, outside the timings
    // The library keeps the device open (exclusively); the baseline opens the node itself alongside.

    // Keep the audio of one burst rip for the checksum timing.
    std::vector<std::uint8_t> audio;
    audio.reserve(static_cast<std::size_t>(toc.leadout) * rip::kSectorBytes);
    auto keep = [&audio](const std::uint8_t* p, std::size_t n) {
        audio.insert(audio.end(), p, p + n);
        return true;
    };
    auto discard = [](const std::uint8_t*, std::size_t) { return true; };
    double ignored = 0;
    if (!rip_all(drive, toc, false, ignored, keep)) return 1;

    std::vector<double> t_sg, t_lib, t_burst, t_secure, t_sums, r_burst, r_lib, r_secure;
    std::vector<std::vector<double>> r_span(kSpans.size());
    for (int round = 0; round < kRounds; ++round) {
        double s = 0;
        // The order of the three alternates, so that none gains from its place.
        for (int k = 0; k < 3; ++k) {
            switch ((k + round) % 3) {
            case 0:
                if (!sg_loop(toc, s)) return 1;
                t_sg.push_back(s);
                break;
            case 1:
                if (!library_loop(drive, toc, s)) return 1;
                t_lib.push_back(s);
                break;
            default:
                if (!rip_all(drive, toc, false, s, discard)) return 1;
                t_burst.push_back(s);
            }
        }
        if (!rip_all(drive, toc, true, s, discard)) return 1;
        t_secure.push_back(s);
        for (std::size_t k = 0; k < kSpans.size(); ++k) {
            if (!rip_all(drive, toc, true, s, discard, kSpans[k])) return 1;
            r_span[k].push_back(s / t_burst.back());
        }
        const auto t0 = Clock::now();
        std::uint32_t fold = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
            const rip::Track& t = toc.tracks[i];
            rip::TrackChecksums sums(static_cast<std::uint64_t>(t.length) * 588, i == 0, i + 1 == toc.tracks.size());
            const std::size_t bytes = static_cast<std::size_t>(t.length) * rip::kSectorBytes;
            sums.update(audio.data() + at, bytes);
            at += bytes;
            fold ^= sums.crc32() ^ sums.accuraterip_v1() ^ sums.accuraterip_v2();
        }
        t_sums.push_back(seconds_since(t0));
        r_burst.push_back(t_burst.back() / t_sg.back());
        r_lib.push_back(t_lib.back() / t_sg.back());
        r_secure.push_back(t_secure.back() / t_burst.back());
        if (fold == 0x12345678u) std::printf(" ");  // keeps the sums from being optimised away
    }
    const double lib = median(t_lib);
    const double sg = median(t_sg), burst = median(t_burst), secure = median(t_secure), sums = median(t_sums);
    std::printf("vanto_rip reading on the emulated drive: %u sectors (%.0f s of audio), %d rounds, medians\n",
                toc.leadout, audio_seconds, kRounds);
    std::printf("  plain SG_IO loop        %8.3f s  (%.0fx)\n", sg, audio_seconds / sg);
    std::printf("  NtReadCD loop           %8.3f s  (%.0fx)\n", lib, audio_seconds / lib);
    std::printf("  burst mode              %8.3f s  (%.0fx)\n", burst, audio_seconds / burst);
    std::printf("  secure mode             %8.3f s  (%.0fx)\n", secure, audio_seconds / secure);
    std::printf("  checksums               %8.3f s  (%.1f us per second of audio)\n", sums,
                sums / audio_seconds * 1e6);
    // The machine's load drifts: each round's ratio compares neighbours in time.
    std::printf("ratio burst / SG_IO loop:      %.3f  (median of the rounds' ratios; of the medians %.3f; goal <= 1.02)\n",
                median(r_burst), burst / sg);
    std::printf("  of which the library:        %.3f  (NtReadCD loop / SG_IO loop)\n", median(r_lib));
    std::printf("  and the ripper:              %.3f  (burst / NtReadCD loop, of the medians)\n", burst / lib);
    std::printf("ratio secure / burst:          %.3f  (median of the rounds' ratios; of the medians %.3f; goal <= 2.05)\n",
                median(r_secure), secure / burst);
    for (std::size_t k = 0; k < kSpans.size(); ++k)
        std::printf("  with a span of %4u sectors: %.3f\n", kSpans[k], median(r_span[k]));
    std::printf("checksums / burst rip time:    %.2f%%\n", 100.0 * sums / burst);
    std::printf("checksums / secure rip time:   %.2f%%\n", 100.0 * sums / secure);
    std::printf("checksums / rip at 48x:        %.3f%%  (goal < 1%%; a real drive's top speed)\n",
                100.0 * sums / (audio_seconds / 48.0));
    return 0;
}
