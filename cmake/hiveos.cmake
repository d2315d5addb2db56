# The HiveOS custom-miner package, in HiveOS's custom-miner layout: one
# folder named after the miner holding the h-*.sh scripts, h-manifest.conf,
# the program, kortan-gpu-devices and the device libraries:
#   cmake --build build --target package_hiveos  ->  build/hiveos/kortan-gpu-0.1.3.tar.gz
# It is its own CPack run (the hiveos component only), so the .deb and the
# plain tar.gz stay as they are.
set(KORTAN_HIVEOS_DIR kortan-gpu)
install(TARGETS kortan-gpu kortan-gpu-devices RUNTIME DESTINATION ${KORTAN_HIVEOS_DIR}
        COMPONENT hiveos EXCLUDE_FROM_ALL)
install(TARGETS trovdet_default LIBRARY DESTINATION ${KORTAN_HIVEOS_DIR} COMPONENT hiveos EXCLUDE_FROM_ALL)
foreach(backend cpu cuda opencl)
  if(TARGET trovdet_${backend})
    install(TARGETS trovdet_${backend} LIBRARY DESTINATION ${KORTAN_HIVEOS_DIR}/${backend}
            COMPONENT hiveos EXCLUDE_FROM_ALL)
  endif()
endforeach()
configure_file(packaging/hiveos/h-manifest.conf ${PROJECT_BINARY_DIR}/hiveos/h-manifest.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hiveos/h-manifest.conf DESTINATION ${KORTAN_HIVEOS_DIR}
        COMPONENT hiveos EXCLUDE_FROM_ALL)
install(PROGRAMS packaging/hiveos/h-config.sh packaging/hiveos/h-run.sh packaging/hiveos/h-stats.sh
        DESTINATION ${KORTAN_HIVEOS_DIR} COMPONENT hiveos EXCLUDE_FROM_ALL)

set(KORTAN_HIVEOS_CPACK ${PROJECT_BINARY_DIR}/hiveos/CPackConfig.cmake)
file(WRITE ${KORTAN_HIVEOS_CPACK}.in [[
set(CPACK_GENERATOR TGZ)
set(CPACK_CMAKE_GENERATOR "@CMAKE_GENERATOR@")
set(CPACK_PACKAGE_NAME kortan-gpu)
set(CPACK_PACKAGE_VERSION @PROJECT_VERSION@)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "kortan-gpu as a HiveOS custom miner")
set(CPACK_PACKAGE_DESCRIPTION "kortan-gpu as a HiveOS custom miner")
set(CPACK_PACKAGE_FILE_NAME kortan-gpu-@PROJECT_VERSION@)
set(CPACK_PACKAGE_DIRECTORY @PROJECT_BINARY_DIR@/hiveos)
set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;kortan-gpu;hiveos;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
]])
configure_file(${KORTAN_HIVEOS_CPACK}.in ${KORTAN_HIVEOS_CPACK} @ONLY)
add_custom_target(package_hiveos
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${KORTAN_HIVEOS_CPACK}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "HiveOS custom-miner package build/hiveos/kortan-gpu-${PROJECT_VERSION}.tar.gz"
  VERBATIM)
add_dependencies(package_hiveos kortan-gpu kortan-gpu-devices trovdet_default)
