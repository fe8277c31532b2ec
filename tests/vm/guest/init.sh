#!/bin/sh
# The guest's first process: load the CD path, prepare an unprivileged
# user, run the test programs as root and as that user, power off.
# Results travel on the control port (/dev/ttyS1); this console (ttyS0)
# carries the kernel's messages and the programs' own output.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/opt/vm/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts -o gid=5,mode=0620,ptmxmode=0666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmp /tmp

CTL=/dev/ttyS1
stty -F $CTL raw -echo 115200
chmod 0666 $CTL
say() { echo "$*" > $CTL; echo "$*"; }
finish() { say "@@E $1"; sync; poweroff -f; sleep 5; }

arg() { for w in $(cat /proc/cmdline); do case $w in "vm.$1="*) echo "${w#*=}" ;; esac; done; }
MODEL=$(arg model)
SECTORS=$(arg sectors)
RAW=$(arg raw)
SUITE=$(arg suite)
[ -n "$SUITE" ] || SUITE=all

for m in $(cat /etc/vm-modules); do
    insmod "$m" 2>/tmp/insmod.err || { grep -q 'File exists' /tmp/insmod.err || say "@@R init insmod FAIL $m $(cat /tmp/insmod.err)"; }
done
n=0
while [ ! -b /dev/sr0 ] || [ ! -c /dev/sg0 ]; do
    n=$((n + 1))
    if [ $n -gt 200 ]; then
        say "@@R init devices FAIL no /dev/sr0 or /dev/sg0 after 10 s: $(ls /dev | tr '\n' ' ')"
        finish error
    fi
    usleep 50000
done
say "@@R init devices PASS $(ls /dev/sr* /dev/sg* | tr '\n' ' ')uptime=$(cut -d' ' -f1 /proc/uptime)"

# The unprivileged user reaches the drive through the cdrom group, as on a
# desktop system: device nodes 0660 root:cdrom.
echo 'root:x:0:0:root:/root:/bin/sh' > /etc/passwd
echo 'cd:x:1000:1000:cd user:/home/cd:/bin/sh' >> /etc/passwd
printf 'root:x:0:\ncdrom:x:24:cd\ncd:x:1000:\n' > /etc/group
mkdir -p /home/cd && chown 1000:1000 /home/cd
chgrp 24 /dev/sr* /dev/sg*
chmod 0660 /dev/sr* /dev/sg*

export VM_MODEL=$MODEL VM_SECTORS=$SECTORS VM_RAW=$RAW
export LD_LIBRARY_PATH=/opt/vm/lib
as_user() { su -s /bin/sh cd -c "cd /home/cd && VM_MODEL=$MODEL VM_SECTORS=$SECTORS VM_RAW=$RAW LD_LIBRARY_PATH=$LD_LIBRARY_PATH $*"; }
have() { [ -x "/opt/vm/bin/$1" ]; }
missing() { say "@@R $1 $2 SKIP $3"; }

# A program that dies (or exits non-zero) counts as a failure even when it
# could not report one itself.
run() {         # who, runner, name, command...
    who=$1; runner=$2; name=$3; shift 3
    $runner "$@"
    rc=$?
    [ $rc -eq 0 ] || say "@@R $who $name.exit FAIL $* ended with status $rc"
}

run_suite() {   # who, runner
    who=$1; runner=$2
    run $who $runner sg vm_sgio probe $who $SECTORS
    if have vm_nt_check; then run $who $runner nt vm_nt_check $who $SECTORS
    else missing $who nt "vm_nt_check not built (no vanto_static)"; fi
    if have vm_w9x_check; then run $who $runner w9x env LD_LIBRARY_PATH=/opt/vm/lib:/opt/vm/aspi vm_w9x_check $who $SECTORS
    else missing $who w9x "vm_w9x_check not built (no vanto_static or no libwnaspi32)"; fi
    if have vm_mmc_check; then run $who $runner mmc vm_mmc_check $who $SECTORS
    else missing $who mmc "vm_mmc_check not built (no vanto_mmc_static)"; fi
    if have vanto_demo && have vm_demo_run; then
        run $who $runner demo.nt vm_demo_run $who nt $SECTORS
        if [ -f /opt/vm/aspi/libwnaspi32.so ]; then run $who $runner demo.w9x vm_demo_run $who w9x $SECTORS
        else missing $who demo.w9x "no libwnaspi32"; fi
    else
        missing $who demo "vanto_demo not built yet"
    fi
}
plain() { "$@"; }

case $SUITE in
all|root) run_suite root plain ;;
esac
case $SUITE in
all|user) run_suite user as_user ;;
esac

# Benchmark: the same sectors through the ripper, a plain SG_IO loop and dd.
if [ "$RAW" = 1 ] && [ "$SUITE" = all ]; then
    run root plain bench.sgio vm_sgio bench root 0 $SECTORS
    echo 3 > /proc/sys/vm/drop_caches
    BLOCKS=$((SECTORS / 26))
    run root plain bench.dd vm_timeit root bench.dd $((BLOCKS * 26)) dd if=/dev/sr0 of=/dev/null bs=53248 iflag=direct count=$BLOCKS
fi
finish done
