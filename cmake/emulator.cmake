# A cross build with an emulator (cmake/toolchains/) gets `emulator PROGRAM
# ARG...` in its tree: it runs a program built for the target under qemu, for
# the process tests and tools/test-package.sh.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " NORVANE_EMULATOR_COMMAND)
  file(WRITE ${CMAKE_BINARY_DIR}/emulator "#!/bin/sh\nexec ${NORVANE_EMULATOR_COMMAND} \"$@\"\n")
  file(CHMOD ${CMAKE_BINARY_DIR}/emulator PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
