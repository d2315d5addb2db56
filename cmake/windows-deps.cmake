# The Windows cross-build's dependencies, from Debian's packages: the
# header-only Boost, nlohmann/json and OpenCL headers of the build machine (their headers
# know Windows; only they are put on the include path, not all of
# /usr/include), and GoogleTest built from Debian's googletest sources.

set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir boost nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${host_headers})
# Asio's Windows parts: Windows 10 and later.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})

# The Khronos OpenCL headers (they know Windows too) for the OpenCL backend,
# which loads OpenCL.dll at run time and so links no import library.
set(cl_headers ${PROJECT_BINARY_DIR}/host-headers-cl)
file(MAKE_DIRECTORY ${cl_headers})
if(EXISTS /usr/include/CL)
  file(CREATE_LINK /usr/include/CL ${cl_headers}/CL SYMBOLIC)
  include_directories(SYSTEM ${cl_headers})
endif()

if(KORTAN_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: install Debian's googletest package")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # GoogleTest's own sources, not ours: no -Werror-class warnings wanted.
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock)
    target_compile_options(${lib} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  include(GoogleTest)
  enable_testing()
endif()
