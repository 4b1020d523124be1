# armel (arm-linux-gnueabi, ARMv5 and later, soft floating-point calls): the
# ARMv6 Raspberry Pi 1, Zero and Zero W, which the ARMv7 armhf program cannot
# run ("Illegal instruction"). qemu runs it as an ARM1176, the Pi 1's core,
# so an instruction the board lacks fails here too.
#
# The armel libraries come from a root of their own (tools/setup-cross.sh):
# searched for the libraries and headers, the linker follows the libraries'
# own dependencies there, and qemu loads them from it (-L). The root holds
# one glibc, armel's, so the loader and the libraries never mix two copies.
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(NORVANE_TRIPLE arm-linux-gnueabi)
set(NORVANE_DEBIAN_ARCH armel)
if(DEFINED ENV{NORVANE_ARMEL_ROOT})
  set(NORVANE_TARGET_ROOT $ENV{NORVANE_ARMEL_ROOT})
else()
  set(NORVANE_TARGET_ROOT /opt/norvane-armel)  # where tools/setup-cross.sh puts it
endif()
set(NORVANE_QEMU_NAME qemu-arm-static)
set(NORVANE_QEMU_OPTIONS -cpu arm1176 -L ${NORVANE_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH ${NORVANE_TARGET_ROOT})
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${NORVANE_TARGET_ROOT}/lib/${NORVANE_TRIPLE}:${NORVANE_TARGET_ROOT}/usr/lib/${NORVANE_TRIPLE}")
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm.cmake)
