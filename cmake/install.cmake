# Every install rule of the project: what `cmake --install` puts where, and
# so what the packages carry (cmake/packaging.cmake).
#
#   lib/libcnetdrv.so.1 (bin/cnetdrv.dll), include/cnetdrv.h,
#   lib/cmake/cnetdrv/ (find_package(cnetdrv) -> cnetdrv::cnetdrv),
#   lib/pkgconfig/cnetdrv.pc                        the driver (no component)
#   bin/cnet, bin/cnet-sim, bin/cnet-gateway        component runtime
#   lib/libcnet.so.1 (and .so.1.0.0)                component runtime
#   lib/libcnet.so, include/cnet.h,
#   lib/cmake/cnet/ (find_package(cnet) -> cnet::cnet),
#   lib/pkgconfig/cnet.pc                           component development
#   lib/python3/dist-packages/cnet/                 component python
#   the gateway's units, map, examples, man pages
#   and bash completion (packaging/)                component service
#   README.md, BENCHMARKS.md, docs/                 share/doc/cnet (Windows: the top, component readme)
#
# The host library is linked into libcnet statically, so nothing else of it
# is installed. lib/ is CMAKE_INSTALL_LIBDIR (lib/<multiarch> under /usr).
# The driver's files are in no component: a 32-bit Windows build adds only
# them to the ZIP (cmake/packaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The driver: the library, its header, its CMake package and pkg-config file.
install(TARGETS cnetdrv cnetdrv_headers EXPORT cnetdrvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT cnetdrvTargets NAMESPACE cnetdrv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cnetdrv)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cnetdrvConfig.cmake.in
  ${CMAKE_BINARY_DIR}/driver/cnetdrvConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cnetdrv)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/driver/cnetdrvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/driver/cnetdrvConfig.cmake
  ${CMAKE_BINARY_DIR}/driver/cnetdrvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/cnetdrv)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cnetdrv.pc.in ${CMAKE_BINARY_DIR}/driver/cnetdrv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/driver/cnetdrv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)


foreach(tool cnet cnet-sim cnet-gateway)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

if(TARGET cnet_capi)
  set(cnet_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/cnet)
  install(TARGETS cnet_capi EXPORT cnetTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT cnetTargets NAMESPACE cnet:: DESTINATION ${cnet_cmake_dir} COMPONENT development)
  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/cnetConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cnetConfig.cmake INSTALL_DESTINATION ${cnet_cmake_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cnetConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cnetConfig.cmake ${CMAKE_BINARY_DIR}/cnetConfigVersion.cmake
    DESTINATION ${cnet_cmake_dir} COMPONENT development)

  # The pkg-config file finds the prefix from where it lies, so the tree
  # may be moved (or unpacked anywhere) after the install.
  file(RELATIVE_PATH CNET_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" CNET_PC_TO_PREFIX "${CNET_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/cnet.pc.in ${CMAKE_BINARY_DIR}/cnet.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/cnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# The Python module, with a note of where libcnet lies relative to it.
if(TARGET cnet_capi)
  set(CNET_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
      "Where, under the prefix, the Python module cnet is installed (Debian's place for /usr)")
  file(RELATIVE_PATH library_from_package /prefix/${CNET_PYTHON_INSTALL_DIR}/cnet /prefix/${CMAKE_INSTALL_LIBDIR})
  file(WRITE ${CMAKE_BINARY_DIR}/python/_installed.py
       "# Written by the install: libcnet's folder relative to this package.\n"
       "LIBRARY_FROM_PACKAGE = \"${library_from_package}\"\n")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/cnet DESTINATION ${CNET_PYTHON_INSTALL_DIR} COMPONENT python
          PATTERN __pycache__ EXCLUDE)
  install(FILES ${CMAKE_BINARY_DIR}/python/_installed.py DESTINATION ${CNET_PYTHON_INSTALL_DIR}/cnet
          COMPONENT python)
endif()

# `cmake --build build --target python_wheel`: a wheel in build/packages that
# carries libcnet and the driver beside the module, for a virtual
# environment on a machine without the .deb.
if(TARGET cnet_capi AND TARGET cnetdrv)
  add_custom_target(python_wheel
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/python/make_wheel.py $<TARGET_FILE:cnet_capi>
            $<TARGET_FILE:cnetdrv> ${CMAKE_BINARY_DIR}/packages
    DEPENDS cnet_capi cnetdrv
    COMMENT "The Python wheel with libcnet and the driver"
    VERBATIM)
endif()

# The gateway as a service of a Debian machine (packaging/): the systemd
# units and their user, the service's map, examples, bash completion and
# the man pages packaging/ makes.
if(TARGET cnet-gateway)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  install(FILES ${packaging}/systemd/cnet-gateway.service ${packaging}/systemd/cnet-gateway@.service
          DESTINATION lib/systemd/system COMPONENT service)
  install(FILES ${packaging}/systemd/cnet.sysusers DESTINATION lib/sysusers.d RENAME cnet.conf COMPONENT service)
  # The service's map: /etc/cnet for the /usr prefix (the package, where the
  # unit looks for it; dpkg keeps a user's changes: debian/conffiles), else
  # PREFIX/etc/cnet, as GNUInstallDirs places configuration; decided when the
  # install runs, since cpack installs with a prefix of its own.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(cnet_etc \"/etc/cnet\")
    else()
      set(cnet_etc \"\${CMAKE_INSTALL_PREFIX}/etc/cnet\")
    endif()
    file(INSTALL DESTINATION \"\${cnet_etc}\" TYPE FILE FILES \"${packaging}/gateway.toml\")
  " COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/plant.toml ${PROJECT_SOURCE_DIR}/examples/demo.toml
                ${PROJECT_SOURCE_DIR}/examples/demo.mem
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT service)
  install(FILES ${packaging}/completion/cnet ${packaging}/completion/cnet-sim ${packaging}/completion/cnet-gateway
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT service)
  get_property(man_pages GLOBAL PROPERTY CNET_MAN_PAGES)
  foreach(roff IN LISTS man_pages)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${roff})
    install(FILES ${roff} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT service)
  endforeach()
endif()

# The README with the documents it links to, so that its links hold: at
# the top of the Windows ZIP, alone in their component so that the 32-bit
# build adds only its driver under x86/; in share/doc/cnet on Linux.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/BENCHMARKS.md DESTINATION . COMPONENT readme)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION . COMPONENT readme)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/BENCHMARKS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
