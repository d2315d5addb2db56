# What `cmake --install` puts where. The program and the default device
# library share a private folder, so the library is the one "next to this
# exe" that the program finds without -lib; it picks one of the backends,
# which keep their own subfolders because they share its file name.
# bin/kortan-gpu is a link to the program (the program resolves its own path
# through the link), and so is bin/kortan-gpu-devices.
#
#   lib/kortan-gpu/kortan-gpu            the program
#   lib/kortan-gpu/kortan-gpu-devices    the device list
#   lib/kortan-gpu/libtrovdet.so         default device library (picks a backend)
#   lib/kortan-gpu/cpu/libtrovdet.so     CPU backend
#   lib/kortan-gpu/cuda/libtrovdet.so    CUDA backend, when built
#   lib/kortan-gpu/opencl/libtrovdet.so  OpenCL backend
#   bin/kortan-gpu -> ../lib/kortan-gpu/kortan-gpu
#   bin/kortan-gpu-devices -> ../lib/kortan-gpu/kortan-gpu-devices
#   share/doc/kortan-gpu/                README, copyright, changelog
#   share/man/man1/kortan-gpu.1.gz       the manual pages (and kortan-gpu-devices.1.gz)
include(GNUInstallDirs)

# Not CMAKE_INSTALL_LIBDIR: with a /usr prefix on Debian that is the public
# multiarch folder, and this one is the program's own.
set(KORTAN_PRIVATE_DIR lib/kortan-gpu)

install(TARGETS kortan-gpu kortan-gpu-devices RUNTIME DESTINATION ${KORTAN_PRIVATE_DIR})
install(TARGETS trovdet_default LIBRARY DESTINATION ${KORTAN_PRIVATE_DIR})
foreach(backend cpu cuda opencl)
  if(TARGET trovdet_${backend})
    install(TARGETS trovdet_${backend} LIBRARY DESTINATION ${KORTAN_PRIVATE_DIR}/${backend})
  endif()
endforeach()

# A relative link, so the tree still works wherever DESTDIR or the prefix puts it.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
foreach(program kortan-gpu kortan-gpu-devices)
  file(CREATE_LINK ../${KORTAN_PRIVATE_DIR}/${program} ${PROJECT_BINARY_DIR}/dist/${program} SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/dist/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Manual pages are installed compressed, without a time stamp in the gzip
# header, so two builds of one source give the same bytes.
set(KORTAN_MANPAGE_GZ)
foreach(page kortan-gpu kortan-gpu-devices)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/dist/${page}.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/${page}.1 > ${PROJECT_BINARY_DIR}/dist/${page}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1 VERBATIM)
  list(APPEND KORTAN_MANPAGE_GZ ${PROJECT_BINARY_DIR}/dist/${page}.1.gz)
endforeach()
set(KORTAN_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/dist/changelog.gz)
add_custom_command(OUTPUT ${KORTAN_CHANGELOG_GZ}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${KORTAN_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kortan_install_files ALL DEPENDS ${KORTAN_MANPAGE_GZ} ${KORTAN_CHANGELOG_GZ})

install(FILES ${KORTAN_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${KORTAN_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The service unit and its settings file live at fixed system paths, so
# only the package installs them (see packaging.cmake); a plain install
# under a user's prefix leaves /etc alone.
install(FILES packaging/kortan-gpu.service packaging/kortan-gpu@.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES packaging/kortan-gpu.default DESTINATION /etc/default RENAME kortan-gpu
        COMPONENT service EXCLUDE_FROM_ALL)
# The package's explained lintian findings, for the libraries it holds (an
# override that matches nothing is a finding too).
file(READ packaging/lintian-overrides KORTAN_LINTIAN_OVERRIDES)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/dist/lintian-overrides CONTENT "${KORTAN_LINTIAN_OVERRIDES}")
install(FILES ${PROJECT_BINARY_DIR}/dist/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME kortan-gpu COMPONENT service EXCLUDE_FROM_ALL)

# A stripped binary still carries the compiler's identification (.comment,
# from the C runtime's start files too) and a bare .note section, which
# nothing reads at run time: the package's strip step takes them out as well.
install(CODE "set(kortan_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND kortan_strip)
    file(GLOB_RECURSE kortan_shipped LIST_DIRECTORIES false
         "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/kortan-gpu/*")
    foreach(f IN LISTS kortan_shipped)
      if(NOT IS_SYMLINK "${f}")
        execute_process(COMMAND "${kortan_strip}" --remove-section=.comment --remove-section=.note "${f}"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])
