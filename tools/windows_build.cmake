# The Windows build, included by the top-level CMakeLists.txt when the target is Windows (the
# MinGW-w64 toolchain file tools/mingw-w64.cmake, or Visual Studio).
# platform/ holds only the three headers here: they include the SDK's own.
add_library(velto_platform INTERFACE)
target_include_directories(velto_platform INTERFACE ${PROJECT_SOURCE_DIR}/platform/include)
target_compile_definitions(velto_platform INTERFACE _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(velto_platform INTERFACE
  opengl32 d3d11 d3d9 dxgi dxguid shlwapi shell32 user32 advapi32 gdi32)
# The OpenGL extension headers: MinGW-w64 has them, Visual Studio's SDK has only GL/gl.h (vcpkg's
# opengl-registry, or the headers of the OpenGL registry in any include folder, bring them).
find_path(VELTO_GL_EXTENSION_HEADERS GL/wglext.h DOC "Folder that holds GL/glext.h and GL/wglext.h")
if(NOT VELTO_GL_EXTENSION_HEADERS)
  message(FATAL_ERROR "GL/glext.h and GL/wglext.h not found: install the OpenGL registry's headers "
                      "(vcpkg: opengl-registry) and pass -DVELTO_GL_EXTENSION_HEADERS=<folder that holds GL/>")
endif()
target_include_directories(velto_platform SYSTEM INTERFACE ${VELTO_GL_EXTENSION_HEADERS})
if(VELTO_WINDOWS_SDK_SHIM)
  target_include_directories(velto_platform BEFORE INTERFACE ${VELTO_WINDOWS_SDK_SHIM})
  target_compile_options(velto_platform INTERFACE
    "SHELL:-include ${VELTO_WINDOWS_SDK_SHIM}/sdk_min_max.h")
endif()

# The module needs a Windows Python and a Boost.Python built for it (pass Python3_ROOT_DIR and
# Boost_ROOT, or a vcpkg toolchain); without them the library and the test programs still build.
find_package(Python3 COMPONENTS Development.Module)
if(Python3_FOUND)
  find_package(Boost COMPONENTS python${Python3_VERSION_MAJOR}${Python3_VERSION_MINOR})
endif()
if(Python3_FOUND AND Boost_FOUND)
  set(VELTO_BUILD_PYTHON_MODULE ON)
else()
  set(VELTO_BUILD_PYTHON_MODULE OFF)
  message(STATUS "VeltoSDK Python module skipped: no Windows Python 3 development files and Boost.Python found "
                 "(set Python3_ROOT_DIR and Boost_ROOT to build it)")
endif()

add_subdirectory(src)
add_subdirectory(tests/win32)
