# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64,
# mingw-w64-x86-64-dev):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake
#   cmake --build build-windows
# The system is built against the Windows SDK headers and import libraries of MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTO_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "Target triplet of the MinGW-w64 tools")
find_program(CMAKE_C_COMPILER NAMES ${VELTO_MINGW_TRIPLET}-gcc-posix ${VELTO_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELTO_MINGW_TRIPLET}-g++-posix ${VELTO_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELTO_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the target's tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs need no MinGW runtime DLLs beside them, so they run as they are (under Wine too).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# The SDK's min and max macros, which MinGW-w64 hides in C++, are put back so that code that
# would fail with the SDK of Visual Studio fails here as well.
set(VELTO_WINDOWS_SDK_SHIM ${CMAKE_CURRENT_LIST_DIR}/windows_sdk_shim)
