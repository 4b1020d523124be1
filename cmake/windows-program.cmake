# What norvane.exe carries besides its code, and the zip a Windows user
# downloads: `cpack -G ZIP` in the Windows build tree makes
# norvane-<version>-win64.zip with norvane.exe, the README, the licence and
# the example norvane.ini.
set(NORVANE_VERSION ${PROJECT_VERSION})

# The event source's message table: messages.mc compiled by windmc into a
# resource script and a binary table, linked in by windres.
find_program(NORVANE_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
enable_language(RC)
set(NORVANE_MESSAGES_DIR ${CMAKE_BINARY_DIR}/messages)
add_custom_command(OUTPUT ${NORVANE_MESSAGES_DIR}/messages.rc ${NORVANE_MESSAGES_DIR}/MSG00409.bin
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${NORVANE_MESSAGES_DIR}
                   COMMAND ${NORVANE_WINDMC} -h ${NORVANE_MESSAGES_DIR} -r ${NORVANE_MESSAGES_DIR}
                           ${CMAKE_SOURCE_DIR}/src/platform/win32/messages.mc
                   DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/messages.mc VERBATIM)
target_sources(norvane PRIVATE ${NORVANE_MESSAGES_DIR}/messages.rc)
set_source_files_properties(${NORVANE_MESSAGES_DIR}/messages.rc PROPERTIES
                            OBJECT_DEPENDS ${NORVANE_MESSAGES_DIR}/MSG00409.bin)
target_include_directories(norvane PRIVATE ${NORVANE_MESSAGES_DIR})

install(TARGETS norvane RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/example/norvane.ini DESTINATION .)
# .txt, so that a double click opens the licence on Windows.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${NORVANE_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installer, built on demand (`cmake --build . --target installer`, needs
# makensis from Debian's nsis): norvane-<version>-win64-setup.exe, a 64-bit
# NSIS installer made from packaging/windows/norvane.nsi.
find_program(NORVANE_MAKENSIS makensis)
if(NORVANE_MAKENSIS)
  set(NORVANE_INSTALLER ${CMAKE_BINARY_DIR}/norvane-${NORVANE_VERSION}-win64-setup.exe)
  set(NORVANE_INSTALLER_PROGRAM ${CMAKE_BINARY_DIR}/installer/norvane.exe)
  add_custom_command(OUTPUT ${NORVANE_INSTALLER}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
                     COMMAND ${CMAKE_STRIP} -o ${NORVANE_INSTALLER_PROGRAM} $<TARGET_FILE:norvane>
                     COMMAND ${NORVANE_MAKENSIS} -V2 -DVERSION=${NORVANE_VERSION} -DPROGRAM=${NORVANE_INSTALLER_PROGRAM}
                             -DSOURCE=${CMAKE_SOURCE_DIR} -DOUTFILE=${NORVANE_INSTALLER}
                             ${CMAKE_SOURCE_DIR}/packaging/windows/norvane.nsi
                     DEPENDS norvane ${CMAKE_SOURCE_DIR}/packaging/windows/norvane.nsi ${CMAKE_SOURCE_DIR}/README.md
                             ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/example/norvane.ini
                     VERBATIM)
  add_custom_target(installer DEPENDS ${NORVANE_INSTALLER})
endif()
