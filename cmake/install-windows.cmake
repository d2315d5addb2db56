# The Windows release zip, from the windows preset's build:
#   cmake --build build-windows --target package
#     -> build-windows/kortan-gpu-0.1.3-windows-x86_64.zip
# One folder holding the program with the default device library beside it
# (the one it finds without -lib, which picks a backend), each backend in a
# folder of its own (they share the file name trovdet.dll), the device list,
# and a README for Windows operators.
install(TARGETS kortan-gpu kortan-gpu-devices RUNTIME DESTINATION .)
install(TARGETS trovdet_default RUNTIME DESTINATION .)
foreach(backend cpu cuda opencl)
  if(TARGET trovdet_${backend})
    install(TARGETS trovdet_${backend} RUNTIME DESTINATION ${backend})
  endif()
endforeach()
install(FILES packaging/README-windows.txt DESTINATION . RENAME README.txt)
# cmd reads a batch file with Windows line ends.
configure_file(packaging/start-kortan-gpu.bat ${PROJECT_BINARY_DIR}/start-kortan-gpu.bat @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/start-kortan-gpu.bat DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kortan-gpu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME kortan-gpu-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
