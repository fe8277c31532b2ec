"""Host side of the virtual-machine tests: kernel, initramfs, QEMU."""
