# 32-bit big-endian PowerPC Linux with Debian's cross compiler
# (apt-get install g++-powerpc-linux-gnu qemu-user). Programs built here,
# the tests among them, run under qemu-ppc with the cross sysroot, so
# `ctest` works on the build machine as it does natively.
#   cmake -S . -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc-linux-gnu)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(HYDB_PPC_SYSROOT /usr/powerpc-linux-gnu CACHE PATH "Libraries of the PowerPC target")
set(CMAKE_FIND_ROOT_PATH ${HYDB_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(HYDB_QEMU_PPC NAMES qemu-ppc-static qemu-ppc)
if(HYDB_QEMU_PPC)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HYDB_QEMU_PPC} -L ${HYDB_PPC_SYSROOT})
endif()
