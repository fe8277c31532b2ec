// READ TOC/PMA/ATIP, READ CD, READ(10), READ(12) and the vendor reads D4,
// D5, D8, as the personality allows them.
#include "device_impl.h"

#include <algorithm>
#include <cstring>

namespace vdrive {
namespace detail {
namespace {

std::uint8_t adr_control(SectorKind k) { return k == SectorKind::Audio ? 0x10 : 0x14; }

void put_address(std::uint8_t* p, std::uint32_t lba, bool msf) {
    if (msf) {
        p[0] = 0;
        lba_to_msf(lba, p[1], p[2], p[3]);
    } else {
        p[0] = static_cast<std::uint8_t>(lba >> 24);
        p[1] = static_cast<std::uint8_t>(lba >> 16);
        p[2] = static_cast<std::uint8_t>(lba >> 8);
        p[3] = static_cast<std::uint8_t>(lba);
    }
}

void read_toc(Device::Impl& d, Command& c) {
    const Disc& disc = *d.disc;
    bool msf = c.b(1) & 0x02;
    unsigned format = c.b(2) & 0x0F;
    if (format == 0 && (c.b(9) >> 6)) format = c.b(9) >> 6;  // the older format field
    if (disc.blank() || format > 1) {
        d.check(c, 0x05, 0x24, 0x00);
        return;
    }
    const auto& tracks = disc.tracks();
    std::vector<std::uint8_t> out(4);
    auto add = [&](std::uint8_t ctl, std::uint8_t number, std::uint32_t lba) {
        std::uint8_t desc[8] = {0, ctl, number, 0, 0, 0, 0, 0};
        put_address(desc + 4, lba, msf);
        out.insert(out.end(), desc, desc + 8);
    };
    if (format == 0) {
        unsigned start = c.b(6);
        unsigned last = static_cast<unsigned>(tracks.back().number);
        if (start > last && start != 0xAA) {
            d.check(c, 0x05, 0x24, 0x00);
            return;
        }
        for (const Track& t : tracks) {
            if (start != 0xAA && static_cast<unsigned>(t.number) >= start)
                add(adr_control(t.kind), static_cast<std::uint8_t>(t.number), t.start);
        }
        add(adr_control(tracks.back().kind), 0xAA, disc.leadout());
        out[2] = static_cast<std::uint8_t>(tracks.front().number);
        out[3] = static_cast<std::uint8_t>(last);
    } else {  // session information: one session
        add(adr_control(tracks.front().kind), static_cast<std::uint8_t>(tracks.front().number), tracks.front().start);
        out[2] = 1;
        out[3] = 1;
    }
    std::size_t length = d.cfg.toc_length_lie >= 0 ? static_cast<std::size_t>(d.cfg.toc_length_lie) : out.size() - 2;
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length);
    d.data_in(c, out.data(), std::min<std::size_t>(out.size(), c.be16(7)));
}

// How one command wants each sector.
struct Form {
    enum { User2048, Raw, ReadCd } kind = Raw;
    std::uint8_t flags = 0;     // READ CD byte 9
    unsigned expected = 0;      // READ CD expected sector type
};

// Bytes of a mode-1 sector that READ CD's byte 9 selects: [begin, end), or
// false for a form MMC does not allow (the selected fields must be one run).
bool mode1_span(std::uint8_t flags, unsigned& begin, unsigned& end) {
    if (flags & 0x07) return false;         // C2 error information, reserved bit
    unsigned header = (flags >> 5) & 0x03;  // 1 header, 2 sub-header, 3 both
    if (header == 2) return false;          // a mode-1 sector has no sub-header
    const bool parts[4] = {(flags & 0x80) != 0, header != 0, (flags & 0x10) != 0, (flags & 0x08) != 0};
    const unsigned edges[5] = {0, 12, 16, 16 + kUserData, kRawSector};
    int first = -1, last = -1;
    for (int i = 0; i < 4; ++i) {
        if (!parts[i]) continue;
        if (first < 0) first = i;
        else if (last != i - 1) return false;
        last = i;
    }
    if (first < 0) {
        begin = end = 0;
    } else {
        begin = edges[first];
        end = edges[last + 1];
    }
    return true;
}

// Reads `count` sectors from `lba` in form `f`: moves the sectors before a
// failing one, then reports the failure.
// The audio a drive with a read offset of N samples returns for LBA `lba`:
// the disc's stream from sample lba * 588 - N on, silence outside its audio.
bool offset_audio(Disc& disc, std::uint32_t lba, int offset, std::uint8_t out[kRawSector]) {
    const std::int64_t first = static_cast<std::int64_t>(lba) * 588 - offset;
    std::int64_t sector = first >= 0 ? first / 588 : -((-first + 587) / 588);
    std::size_t skip = static_cast<std::size_t>(first - sector * 588) * 4;
    std::uint8_t raw[kRawSector];
    for (std::size_t done = 0; done < kRawSector; ++sector, skip = 0) {
        const std::size_t n = std::min<std::size_t>(kRawSector - skip, kRawSector - done);
        const bool audio = sector >= 0 && sector < disc.leadout() &&
                           disc.kind_at(static_cast<std::uint32_t>(sector)) == SectorKind::Audio;
        if (audio && !disc.raw_sector(static_cast<std::uint32_t>(sector), raw)) return false;
        if (audio) std::memcpy(out + done, raw + skip, n);
        else std::memset(out + done, 0, n);
        done += n;
    }
    return true;
}

void read_sectors(Device::Impl& d, Command& c, std::uint32_t lba, std::uint32_t count, const Form& f) {
    Disc& disc = *d.disc;
    if (count == 0) return;
    if (lba >= disc.leadout() || count > disc.leadout() - lba) {
        Sense s{0x05, 0x21, 0x00, true, lba};
        d.check(c, s);
        return;
    }
    std::size_t room = c.req.dir == Direction::In && c.req.data ? c.req.data_len : 0;
    if (d.cfg.short_transfer >= 0) room = std::min<std::size_t>(room, static_cast<std::size_t>(d.cfg.short_transfer));
    if (d.cfg.short_read >= 0 && count > 1) room = std::min<std::size_t>(room, static_cast<std::size_t>(d.cfg.short_read));
    std::vector<std::uint8_t> out;
    std::uint8_t raw[kRawSector];
    Sense fail;
    bool failed = false;
    for (std::uint32_t i = 0; i < count && !failed; ++i) {
        std::uint32_t at = lba + i;
        SectorKind kind = disc.kind_at(at);
        unsigned begin = 0, end = kRawSector;
        bool illegal_mode = false;
        switch (f.kind) {
        case Form::User2048:
            illegal_mode = kind == SectorKind::Audio;
            begin = 16;
            end = 16 + kUserData;
            break;
        case Form::Raw:
            break;
        case Form::ReadCd:
            if (kind == SectorKind::Audio) {
                illegal_mode = f.expected != 0 && f.expected != 1;
                if (!(f.flags & 0x10)) end = 0;
            } else {
                illegal_mode = f.expected != 0 && f.expected != 2;
                if (!illegal_mode && !mode1_span(f.flags, begin, end)) {
                    fail = Sense{0x05, 0x24, 0x00};
                    failed = true;
                    continue;
                }
            }
            break;
        }
        if (illegal_mode) {
            fail = Sense{0x05, 0x64, 0x00, true, at};
            failed = true;
            continue;
        }
        if (d.cfg.bad_sectors.count(at) || !(kind == SectorKind::Audio && d.cfg.read_offset
                                                 ? offset_audio(disc, at, d.cfg.read_offset, raw)
                                                 : disc.raw_sector(at, raw))) {
            fail = Sense{0x03, 0x11, 0x05, true, at};
            failed = true;
            continue;
        }
        if (d.cfg.flaky_sectors.count(at)) {
            int& n = d.flaky_count[at];
            if (n < d.cfg.flaky_reads) {
                // A different wrong answer on every read until it settles.
                unsigned from = kind == SectorKind::Audio ? 0 : 16;
                unsigned to = kind == SectorKind::Audio ? kRawSector : 16 + kUserData;
                for (unsigned k = from + static_cast<unsigned>(n) % 7; k < to; k += 7)
                    raw[k] ^= static_cast<std::uint8_t>(0x01u << (n % 8));
            }
            ++n;
        }
        if (out.size() < room) out.insert(out.end(), raw + begin, raw + end);
    }
    d.data_in(c, out.data(), std::min(out.size(), room));
    if (failed) d.check(c, fail);
}

void read_cd(Device::Impl& d, Command& c) {
    const Personality& p = *d.pers;
    if (!p.read_cd) {
        d.check(c, 0x05, 0x20, 0x00);
        return;
    }
    if (!d.need_medium(c)) return;
    Form f;
    f.kind = Form::ReadCd;
    f.expected = (c.b(1) >> 2) & 0x07;
    f.flags = c.b(9);
    if (f.expected > 5 || c.b(10) != 0 || (p.read_cd_cdda_only && f.expected != 1) ||
        (p.read_cd_flags && f.flags != p.read_cd_flags)) {
        d.check(c, 0x05, 0x24, 0x00);
        return;
    }
    read_sectors(d, c, c.be32(2), c.be24(6), f);
}

void block_read(Device::Impl& d, Command& c, BlockRead how, std::uint32_t lba, std::uint32_t count) {
    Form f;
    switch (how) {
    case BlockRead::No:
        d.check(c, 0x05, 0x20, 0x00);
        return;
    default:
        if (!d.need_medium(c)) return;
        break;
    }
    switch (how) {
    case BlockRead::No:
        return;
    case BlockRead::Data2048:
        f.kind = Form::User2048;
        break;
    case BlockRead::RawWhenAsked:
        f.kind = std::uint64_t(c.req.data_len) >= std::uint64_t(count) * kRawSector ? Form::Raw : Form::User2048;
        break;
    case BlockRead::Raw:
        f.kind = Form::Raw;
        break;
    case BlockRead::DataOrNothing:
        if (std::uint64_t(c.req.data_len) != std::uint64_t(count) * kUserData) return;
        f.kind = Form::User2048;
        break;
    }
    read_sectors(d, c, lba, count, f);
}

void read10(Device::Impl& d, Command& c) { block_read(d, c, d.pers->read10, c.be32(2), c.be16(7)); }
void read12(Device::Impl& d, Command& c) { block_read(d, c, d.pers->read12, c.be32(2), c.be32(6)); }
// D4 has a 10-byte and a 12-byte form; the CDB length tells them apart.
void vendor_d4(Device::Impl& d, Command& c) {
    if (c.req.cdb_len >= 12) block_read(d, c, d.pers->d4_12, c.be32(2), c.be32(6));
    else block_read(d, c, d.pers->d4_10, c.be32(2), c.be16(7));
}
void vendor_d5(Device::Impl& d, Command& c) { block_read(d, c, d.pers->d5_10, c.be32(2), c.be16(7)); }
void vendor_d8(Device::Impl& d, Command& c) { block_read(d, c, d.pers->d8_12, c.be32(2), c.be32(6)); }

// The reads check the medium themselves: a drive without the command
// answers 05/20/00 whatever the tray holds.
const std::vector<CommandRow> kRows = {
    {0x43, read_toc, kNeedsMedium},
    {0xBE, read_cd, 0},
    {0x28, read10, 0},
    {0xA8, read12, 0},
    {0xD4, vendor_d4, 0},
    {0xD5, vendor_d5, 0},
    {0xD8, vendor_d8, 0},
};

}  // namespace

const std::vector<CommandRow>& read_commands() { return kRows; }

}  // namespace detail
}  // namespace vdrive
