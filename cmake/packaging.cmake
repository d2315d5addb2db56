# The Debian package, built by CPack from the install rules (install.cmake)
# plus the service unit and its settings file, and a tar.gz of the same
# install tree for any Linux x86-64 (bin/, lib/kortan-gpu/, share/; no unit):
#   cmake --build build --target package   ->  build/kortan-gpu_0.1.3_amd64.deb
#                                               build/kortan-gpu-0.1.3-linux-x86_64.tar.gz
# Dependencies come from dpkg-shlibdeps on the installed binaries, so they
# follow whatever the build links (and the GPU libraries as they are built).
set(CPACK_GENERATOR DEB TGZ)
# The tar.gz differs from the package in its settings (cpack_options.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_KORTAN_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGE_NAME kortan-gpu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The address the repository's commits carry; a release build may name another.
set(KORTAN_PACKAGE_MAINTAINER "kortan-gpu maintainers <maintainers@users.noreply.c-seed-4e054fda.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KORTAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Everything the install rules name, plus the service component that a
# plain `cmake --install` leaves out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};service;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "GPU pool miner for the VESK Ambrel chain
kortan-gpu mines a pool's jobs (stratum over TCP, or HTTP getwork) for the
VESK Ambrel chain's determinant proof of work. It proves its own
proof-of-work code on a real block at every start and checks that the
device library reproduces the CPU determinant bit for bit before mining.
.
The package holds the program, its device libraries (a default one that
picks CUDA, an OpenCL GPU or the CPU, and each backend), the device list
kortan-gpu-devices, the manual page kortan-gpu(1) and two systemd units,
installed disabled, that read their pool and address from
/etc/default/kortan-gpu: one miner, or one per GPU (kortan-gpu@N).")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/kortan-gpu")
# The GPU libraries load their drivers at run time, so no link names them.
set(suggests "")
if(TARGET trovdet_cuda)
  list(APPEND suggests "libcuda1")  # the NVIDIA driver's libcuda.so.1
endif()
if(TARGET trovdet_opencl)
  list(APPEND suggests "ocl-icd-libopencl1 | libopencl1")  # an OpenCL ICD loader
endif()
list(JOIN suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
