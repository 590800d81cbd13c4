# What `cmake --install` puts where, beside the driver's own rules
# (driver/CMakeLists.txt):
#
#   bin/cnet, bin/cnet-sim, bin/cnet-gateway        component runtime
#   lib/libcnet.so.1 (and .so.1.0.0)                component runtime
#   lib/libcnet.so, include/cnet.h,
#   lib/cmake/cnet/ (find_package(cnet) -> cnet::cnet),
#   lib/pkgconfig/cnet.pc                           component development
#   lib/python3/dist-packages/cnet/                 component python
#
# The host library is linked into libcnet statically, so nothing else of it
# is installed. lib/ is CMAKE_INSTALL_LIBDIR (lib/<multiarch> under /usr).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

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
