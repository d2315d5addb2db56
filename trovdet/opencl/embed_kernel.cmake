# Joins the kernel's headers into one OpenCL program text and writes it as a
# C++ byte array. Run as: cmake -DOUT=<file.cc> -DTEXT=<file.cl>
#   -DSOURCES=<header;...> -P embed_kernel.cmake
# The headers are joined in the order given (each before the ones that
# include it); their local #include lines and #pragma once are dropped, and
# the 64-bit literals' LL suffix (not OpenCL C) becomes L.
set(text "")
foreach(src ${SOURCES})
  file(READ ${src} body)
  string(REGEX REPLACE "(^|\n)#include \"[^\n]*" "\\1" body "${body}")
  string(REGEX REPLACE "(^|\n)#pragma once[^\n]*" "\\1" body "${body}")
  string(REGEX REPLACE "([0-9][0-9A-Fa-fxX]*)(U?)LL" "\\1\\2L" body "${body}")
  string(APPEND text "/* ---- ${src} */\n${body}\n")
endforeach()
file(WRITE ${TEXT} "${text}")
file(READ ${TEXT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
  "// Generated from the kernel headers by embed_kernel.cmake; do not edit.\n"
  "#include \"opencl/kernel_source.h\"\n\n"
  "namespace trovdet::opencl {\n\n"
  "extern const char kKernelSource[] = {\n${bytes}0};\n"
  "extern const size_t kKernelSourceSize = ${size};\n\n"
  "}  // namespace trovdet::opencl\n")
