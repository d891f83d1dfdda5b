# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 64-bit Windows with the posix-threads mingw-w64 compilers
# (Debian: g++-mingw-w64-x86-64-posix).
# - The Qt-free part and its unit tests:
#     cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCALTRIM_UNIT_ONLY=ON
# - Every program, against a Windows Qt 6 installed under a prefix (named on
#   the command line or by the environment variable of the same name):
#     cmake -S . -B build-winqt -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#           -DCALTRIM_WINDOWS_QT=/path/to/qt-6.4.2-mingw
# The test programs run under wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

if(NOT CALTRIM_WINDOWS_QT AND DEFINED ENV{CALTRIM_WINDOWS_QT})
  set(CALTRIM_WINDOWS_QT "$ENV{CALTRIM_WINDOWS_QT}")
endif()
# The checks CMake compiles see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALTRIM_WINDOWS_QT)

# Libraries and headers come from the target's root (and the Windows Qt)
# only; programs run here.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CALTRIM_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH "${CALTRIM_WINDOWS_QT}")
  list(APPEND CMAKE_PREFIX_PATH "${CALTRIM_WINDOWS_QT}")
  # Qt's build tools (moc, uic, rcc) are the machine's own Qt of the same
  # version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
# Qt's DLLs use the compiler's shared C++ runtime, and so do the programs
# (one C++ runtime per process); the Qt-free build links it into its test
# programs instead (CMakeLists.txt: CALTRIM_UNIT_ONLY).

find_program(CALTRIM_WINE NAMES wine wine64)
if(CALTRIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CALTRIM_WINE})
endif()
