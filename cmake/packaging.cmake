# Packages a user downloads, made by `cpack` in a build folder:
#
# - Windows (a mingw-w64 build): cnet-<version>-win64.zip with cnet.exe,
#   cnet-sim.exe and the 64-bit cnetdrv.dll in bin/, the import library,
#   the CMake package and the pkg-config file in lib/, cnetdrv.h in
#   include/ and the README with docs/ at the top. CNET_PACKAGE_X86_BUILD names a
#   32-bit build folder whose install goes under x86/ (x86/bin/cnetdrv.dll
#   and its own lib/ and include/).
# - Linux: cnet_<version>_<arch>.deb with the library and its soname links,
#   the header, the CMake package and the pkg-config file, cnet and
#   cnet-sim, cnet-gateway with its systemd units, its map in /etc/cnet,
#   man pages and bash completion, libcnet and the Python module, the README
#   and docs/.
# What goes in them is what `cmake --install` installs (cmake/install.cmake).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME cnet)
set(CPACK_PACKAGE_VENDOR "cnet")
set(CPACK_PACKAGE_CONTACT "cnet developers <cnet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CNET_PACKAGE_X86_BUILD "" CACHE PATH "A 32-bit Windows build folder whose driver the ZIP carries under x86/")
  if(CNET_PACKAGE_X86_BUILD)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};cnet;ALL;/"
        "${CNET_PACKAGE_X86_BUILD};cnet;Unspecified;/x86")
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Dependencies from the programs' own links; a shlibs file and the
  # ldconfig trigger for libcnetdrv.so.1.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The gateway's service: its user made at install, its map a conffile
  # (dpkg keeps the user's changes), state and logs gone on purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
      ${PROJECT_SOURCE_DIR}/packaging/debian/postrm ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
      ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, python3")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
endif()

include(CPack)
