#!/usr/bin/env bash
# The installed tree works on its own: libvanto finds the ASPI manager for
# Linux beside itself (RUNPATH $ORIGIN), and vanto_demo rips through the W9x
# family from an emulated /dev/sg0 (no /dev/sr0 exists, so the Nt family
# cannot be what worked).
set -euo pipefail
build=$1 preload=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cat > "$work/bed.conf" <<'CONF'
[cd]
sg = 0
scsi = 1:0:0:0
disc = generated:audio:60
user_closes_tray_ms = 10
CONF
cd "$work"
printf 'kkk' | env -u LD_LIBRARY_PATH VDRIVE_CONFIG="$work/bed.conf" LD_PRELOAD="$preload" \
  "$work/prefix/bin/vanto_demo" > transcript.txt
grep -q 'Complette' transcript.txt
python3 - <<'PY'
import struct, sys
d = open("Track01.wav", "rb").read()
assert len(d) == 48 + 60 * 2352, len(d)
frames = d[48:]
bad = [i for i in range(len(frames) // 4) if struct.unpack_from("<I", frames, i * 4)[0] != i]
assert not bad, f"sample frames out of place from {bad[0]}"
print("installed tree: W9x through the manager beside libvanto, 60 sectors in place")
PY
