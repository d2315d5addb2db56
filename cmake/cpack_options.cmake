# Read by cpack for each generator. The tar.gz is the install tree of a
# plain `cmake --install` (no service unit, no /etc), relative to a folder of
# its own, so it unpacks anywhere.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_KORTAN_BINARY_DIR};kortan-gpu;ALL;/")
  set(CPACK_PACKAGE_FILE_NAME "kortan-gpu-${CPACK_PACKAGE_VERSION}-linux-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
