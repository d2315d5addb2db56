# Rewrites the PTX ISA version that nvcc wrote at the head of a PTX file.
# nvcc 13 marks its PTX as ISA 9.0, which only CUDA 13 (driver R580+)
# accepts; the kernels use nothing newer than ISA ${ISA}, and the CUDA 12
# assembler that reads the result rejects any instruction that ISA lacks, so
# a mistake here fails the build instead of the driver.
# Usage: cmake -DIN=a.ptx -DOUT=b.ptx -DISA=8.0 -P ptx_isa.cmake
file(READ ${IN} ptx)
string(REGEX REPLACE "\n\\.version [0-9]+\\.[0-9]+\n" "\n.version ${ISA}\n" ptx "${ptx}")
if(NOT ptx MATCHES "\n\\.version ${ISA}\n")
  message(FATAL_ERROR "${IN}: no .version line to rewrite")
endif()
file(WRITE ${OUT} "${ptx}")
