#!/usr/bin/env python3
"""vanto_mmc from Python's ctypes: the records as declared in C, and a few
calls against the emulated drive (the shim preloaded, the C example's bed).

Usage: ctypes_test.py LIBRARY"""
import ctypes as C
import sys

lib = C.CDLL(sys.argv[1])


class Result(C.Structure):
    _fields_ = [("outcome", C.c_int32), ("os_error", C.c_int32), ("status", C.c_uint8),
                ("host_status", C.c_uint8), ("driver_status", C.c_uint8), ("sense_length", C.c_uint8),
                ("sense", C.c_uint8 * 64), ("sense_valid", C.c_uint8), ("sense_descriptor", C.c_uint8),
                ("sense_deferred", C.c_uint8), ("sense_key", C.c_uint8), ("asc", C.c_uint8),
                ("ascq", C.c_uint8), ("info_valid", C.c_uint8), ("reserved", C.c_uint8),
                ("reserved_align", C.c_uint32), ("info", C.c_uint64), ("requested", C.c_uint32),
                ("residual", C.c_uint32), ("duration_us", C.c_uint32), ("reserved2", C.c_uint32)]


class Track(C.Structure):
    _fields_ = [("number", C.c_uint8), ("adr", C.c_uint8), ("control", C.c_uint8),
                ("reserved", C.c_uint8), ("lba", C.c_int32)]


class Toc(C.Structure):
    _fields_ = [("first_track", C.c_uint8), ("last_track", C.c_uint8), ("count", C.c_uint16),
                ("tracks", Track * 100)]


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


check(C.sizeof(Result) == 112 and Result.info.offset == 88, "vmmc_result layout")
lib.vmmc_open.restype = C.c_void_p
lib.vmmc_open.argtypes = [C.c_char_p, C.c_int32, C.POINTER(C.c_int32)]
lib.vmmc_close.argtypes = [C.c_void_p]
lib.vmmc_read_toc.argtypes = [C.c_void_p, C.POINTER(Toc), C.POINTER(Result)]
lib.vmmc_read_cd.argtypes = [C.c_void_p, C.c_int32, C.c_uint32, C.c_int32, C.c_uint32, C.c_void_p,
                             C.c_uint32, C.POINTER(Result)]
lib.vmmc_describe.restype = C.c_uint32
lib.vmmc_describe.argtypes = [C.POINTER(Result), C.c_char_p, C.c_uint32]

error = C.c_int32()
drive = lib.vmmc_open(b"/dev/sr0", 1, C.byref(error))
check(drive, "open /dev/sr0 (error %d)" % error.value)
if drive:
    toc, r = Toc(), Result()
    check(lib.vmmc_read_toc(drive, C.byref(toc), C.byref(r)) == 0, "read toc")
    check(toc.count == 3 and toc.tracks[1].lba == 300 and toc.tracks[2].number == 0xAA, "the tracks")
    sector = (C.c_uint8 * 2352)()
    lib.vmmc_read_cd(drive, 100000, 1, 0, 0x0002, sector, 2352, C.byref(r))
    text = C.create_string_buffer(160)
    lib.vmmc_describe(C.byref(r), text, 160)
    check(r.outcome == 1 and r.sense_key == 5 and r.asc == 0x21, "read past the end: %s" % text.value)
    check(text.value == b"ILLEGAL REQUEST: logical block address out of range (05/21/00)", "the words")
    lib.vmmc_close(drive)

if failures:
    print("FAILED: " + "; ".join(failures))
    sys.exit(1)
print("ctypes: layout, open, TOC, sense in words as from C")
