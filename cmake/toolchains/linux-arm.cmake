# What the ARM toolchain files share: Debian's cross compiler for
# NORVANE_TRIPLE, the multiarch library folders of that triple, and qemu-user
# as the emulator that CTest runs the test programs under.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${NORVANE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NORVANE_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NORVANE_TRIPLE})
# The host's programs, the target's libraries and headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(NORVANE_QEMU ${NORVANE_QEMU_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVANE_QEMU} ${NORVANE_QEMU_OPTIONS})
