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
