// wglGetProcAddress: null without a current context and for hidden names; the stand-in's own
// WGL entry points by name; otherwise GL's entry point when the current context offers it.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "wgl/wgl_backend.h"
#include "wgl/wgl_gl_support.h"
#include "wgl/wgl_stand_in_entry_points.h"

namespace {

bool IsListSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// $VELTO_GL_HIDE is a comma-separated list of entry-point names to report absent. It is read on
// every call, so a test or a user can change it between loads.
bool HiddenByEnvironment(const char* name) {
    const char* list = std::getenv("VELTO_GL_HIDE");
    if (list == nullptr) return false;
    const size_t nameLength = std::strlen(name);
    for (const char* item = list; *item != '\0';) {
        const size_t itemLength = std::strcspn(item, ",");
        const char* begin = item;
        const char* end = item + itemLength;
        while (begin < end && IsListSpace(*begin)) ++begin;
        while (end > begin && IsListSpace(end[-1])) --end;
        if (static_cast<size_t>(end - begin) == nameLength && std::strncmp(begin, name, nameLength) == 0) return true;
        item += itemLength;
        if (*item == ',') ++item;
    }
    return false;
}

bool IsWglName(const char* name) { return std::strncmp(name, "wgl", 3) == 0; }

}  // namespace

extern "C" PROC WINAPI wglGetProcAddress(LPCSTR lpszProc) {
    if (lpszProc == nullptr || *lpszProc == '\0') return nullptr;
    const WglBackend* backend = CurrentWglBackend();
    if (backend == nullptr || HiddenByEnvironment(lpszProc)) return nullptr;
    if (PROC standIn = FindStandInEntryPoint(lpszProc)) return standIn;
    if (IsWglName(lpszProc) || !CurrentContextOffers(*backend, lpszProc)) return nullptr;
    return backend->lookUpEntryPoint(lpszProc);
}
