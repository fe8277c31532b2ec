#!/usr/bin/env bash
# The ripper, from a fresh machine: installs what it needs, builds vanto in
# build-demo/, and runs vanto_demo, which copies the first track of the
# audio CD in drive 0 into Track01.wav.
#
# With a drive at /dev/sr0 it reads the disc in that drive. Without one it
# makes a short demo disc (a CUE/BIN of two sine-tone tracks made with sox)
# and rips it from the emulated drive, shown to the demo as /dev/sr0 by the
# device shim; a "person" closes the tray a moment after the demo opens it.
#
# Settings (environment):
#   VANTO_DEMO_DRIVE=auto|real|emulated   which drive (auto: real if /dev/sr0 exists)
#   VANTO_DEMO_OUT=DIR                    where Track01.wav goes (default build-demo/rip)
#   VANTO_DEMO_INSERT_SECONDS=N           real drive, no terminal: seconds between the
#                                         tray opening and the key press (default 20)
# When standard input is not a terminal the key presses are fed by this
# script; on a terminal you press them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-demo

# The ripper needs neither the VM nor the Windows tool chains.
VANTO_WITH_VM=${VANTO_WITH_VM:-0} VANTO_WITH_WINDOWS=${VANTO_WITH_WINDOWS:-0} \
  bash scripts/install-deps.sh

drive=${VANTO_DEMO_DRIVE:-auto}
if [[ $drive == auto ]]; then
  if [[ -e /dev/sr0 ]]; then drive=real; else drive=emulated; fi
fi
case $drive in
  real | emulated) ;;
  *) echo "VANTO_DEMO_DRIVE must be auto, real or emulated, not '$drive'" >&2; exit 2 ;;
esac

echo "== build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(vanto_demo)
[[ $drive == emulated ]] && targets+=(vdrive_shim)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
demo=$build/vanto_demo/vanto_demo

out=${VANTO_DEMO_OUT:-$build/rip}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/Track01.wav"

run_env=()
if [[ $drive == emulated ]]; then
  echo "== demo disc (sox)"
  disc=$build/demo-disc
  mkdir -p "$disc"
  raw=(-r 44100 -c 2 -b 16 -e signed-integer -L -t raw)
  # Track 1: 8 s (600 sectors) of A and E, one in each channel, faded in
  # and out. Track 2: 4 s (300 sectors) of a lower C, both channels.
  sox -n "${raw[@]}" "$disc/track1.raw" synth 8 sine 440 sine 659.26 fade 0.2 8 0.5 gain -8
  sox -n "${raw[@]}" "$disc/track2.raw" synth 4 sine 261.63 fade 0.2 4 0.5 gain -8
  cat "$disc/track1.raw" "$disc/track2.raw" >"$disc/demo.bin"
  cat >"$disc/demo.cue" <<'EOF'
FILE "demo.bin" BINARY
  TRACK 01 AUDIO
    TITLE "Two tones"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Low C"
    INDEX 01 00:08:00
EOF
  cat >"$disc/drive.conf" <<'EOF'
# The emulated drive of the demo: /dev/sr0 with the demo disc. After the
# demo opens the tray, a person closes it half a second later; the drive
# then takes a second to become ready, as a real one does.
[cd0]
sr = 0
vendor = VANTO
product = DEMO DRIVE
disc = cue:demo.cue
user_closes_tray_ms = 500
ready_delay_ms = 1000
EOF
  echo "$disc/demo.cue: track 1 of 8 s, track 2 of 4 s"
  run_env=(LD_PRELOAD="$build/vdrive/libvdrive_shim.so" VDRIVE_CONFIG="$disc/drive.conf")
  echo "== vanto_demo (emulated drive at /dev/sr0)"
else
  echo "== vanto_demo (the drive at /dev/sr0)"
fi

status=0
cd "$out"
if [[ -t 0 ]]; then
  env "${run_env[@]}" "$demo" || status=$?
else
  # One key after "Insert AudioCD", then end of input, which counts as a
  # key at every later wait. A real drive needs a person to put a disc in.
  delay=0
  if [[ $drive == real ]]; then
    delay=${VANTO_DEMO_INSERT_SECONDS:-20}
    echo "(no terminal: the key press follows ${delay} s after the tray opens; insert a disc and close the tray)"
  fi
  { sleep "$delay"; printf k; } | env "${run_env[@]}" "$demo" || status=$?
fi
echo
cd "$root"

wav=$out/Track01.wav
if [[ $status != 0 || ! -f $wav ]]; then
  echo "vanto_demo did not rip the track (exit status $status)" >&2
  exit 1
fi
if [[ $drive == emulated ]]; then
  if cmp -s <(tail -c +49 "$wav") "$disc/track1.raw"; then
    echo "The samples are those of track 1 of the demo disc, byte for byte."
  else
    echo "The samples differ from track 1 of the demo disc." >&2
    exit 1
  fi
fi
echo
echo "Wrote $wav"
soxi "$wav"
