# arm64 (aarch64-linux-gnu): Raspberry Pi 3, 4, 5 and Zero 2 W with a 64-bit OS.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NORVANE_TRIPLE aarch64-linux-gnu)
set(NORVANE_DEBIAN_ARCH arm64)
set(NORVANE_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)
