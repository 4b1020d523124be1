# Run by CPack before it makes the package (CPACK_PRE_BUILD_SCRIPTS) in a
# cross build whose target libraries sit in a root of their own
# (cmake/toolchains/armel.cmake): no installed package owns them, so
# dpkg-shlibdeps takes their dependency lines from the debian/shlibs.local of
# the folder it runs in, copied here from the root.
file(MAKE_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}/debian)
file(COPY_FILE ${CPACK_NORVANE_SHLIBS_LOCAL} ${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local)
