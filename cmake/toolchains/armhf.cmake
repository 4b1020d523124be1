# armhf (arm-linux-gnueabihf, ARMv7 with hardware floating point): Raspberry
# Pi 2, 3 and 4 with a 32-bit OS.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(NORVANE_TRIPLE arm-linux-gnueabihf)
set(NORVANE_DEBIAN_ARCH armhf)
set(NORVANE_QEMU_NAME qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)
