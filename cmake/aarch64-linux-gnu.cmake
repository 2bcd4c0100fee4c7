# Cross build for Linux on aarch64 with Debian's g++-aarch64-linux-gnu; its programs, tests
# included, run under qemu-user (Debian: qemu-user), which this machine starts by name: there is
# no binfmt_misc registration to rely on.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static: qemu then needs no copy of the target's libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(TOLVEX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVEX_QEMU_AARCH64})
