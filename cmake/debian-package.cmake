# The Debian package: `cpack -G DEB` in a build tree makes
# norvane_<version>_<arch>.deb. The install rules lay the files out as the
# package holds them; the packaged unit runs /usr/sbin/norvane in /etc/norvane.
set(NORVANE_VERSION ${PROJECT_VERSION})
set(NORVANE_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
# Whoever publishes the package puts their own address here.
set(NORVANE_PACKAGE_MAINTAINER "norvane developers <dev@norvane.invalid>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
configure_file(${NORVANE_PACKAGING}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)

# Debian wants the man page and the changelog compressed, reproducibly.
foreach(source ${NORVANE_PACKAGING}/norvane.8 ${CMAKE_BINARY_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${name}.gz)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${output}
                     COMMAND gzip -9n -c ${source} > ${CMAKE_BINARY_DIR}/packaging/${output}
                     DEPENDS ${source} VERBATIM)
  list(APPEND NORVANE_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging/${output})
endforeach()
add_custom_target(norvane_package_files ALL DEPENDS ${NORVANE_PACKAGE_FILES})

install(TARGETS norvane RUNTIME DESTINATION sbin)
install(FILES ${NORVANE_PACKAGING}/norvane.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/example/norvane.ini DESTINATION /etc/norvane)
install(FILES ${NORVANE_PACKAGING}/norvane.logrotate DESTINATION /etc/logrotate.d RENAME norvane)
install(FILES ${CMAKE_BINARY_DIR}/packaging/norvane.8.gz DESTINATION share/man/man8)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${NORVANE_PACKAGING}/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/norvane)

set(CPACK_GENERATOR DEB)
# A cross build names its target (cmake/toolchains/); else dpkg says the host's.
if(NORVANE_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NORVANE_DEBIAN_ARCH})
endif()
if(NORVANE_TARGET_ROOT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${NORVANE_TARGET_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}
                                                  ${NORVANE_TARGET_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  set(CPACK_NORVANE_SHLIBS_LOCAL ${NORVANE_TARGET_ROOT}/shlibs.local)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-shlibs-local.cmake)
endif()
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VERSION ${NORVANE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${NORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The maintainer scripts do what debhelper's do for a systemd unit that is
# neither enabled nor started by installing: systemd reloaded on install and
# removal, the service stopped before removal, the log and the enable link
# removed on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${NORVANE_PACKAGING}/conffiles ${NORVANE_PACKAGING}/postinst
    ${NORVANE_PACKAGING}/prerm ${NORVANE_PACKAGING}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DECnet Phase IV router")
# The summary is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "norvane joins DECnet nodes on Ethernet segments (through libpcap) and on UDP
bridge circuits to other routers, runs as a Level 1 or Level 2 router and
forwards data packets. It serves the hobbyist and museum networks that join
emulated and real DECnet machines across the internet.
.
The package ships a systemd unit that is not enabled: edit
/etc/norvane/norvane.ini, then run systemctl enable --now norvane.")
include(CPack)
