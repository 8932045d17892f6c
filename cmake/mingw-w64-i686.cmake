# Cross toolchain: the 32-bit Windows program. Built and linked; this machine
# cannot run 32-bit Wine, so its tests are not run.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(YAL_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
