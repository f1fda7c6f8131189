/*
 * Resolves names to the entry points implemented here. FindStandInEntryPoint asks a changeable,
 * process-wide table filled by tests first, then a constant table whose rows may carry a condition
 * evaluated at every lookup. The test functions at the end edit the first table, and a mutex
 * inside it guards each access.
 */
#include "wgl/wgl_stand_in_entry_points.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/testing/wgl.h"
#include "wgl/wgl_dx_interop.h"
#include "wgl/wgl_swap_control.h"

namespace {

struct StandInEntryPoint {
    const char* name;
    PROC entryPoint;
    bool (*present)();  // null: present whenever a context is current
};

template <typename Function>
PROC AsProc(Function function) {
    return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(function));
}

const StandInEntryPoint kStandInEntryPoints[] = {
    {"wglSwapIntervalEXT", AsProc(&wgl_swap_control::wglSwapIntervalEXT), &wgl_swap_control::Present},
    {"wglGetSwapIntervalEXT", AsProc(&wgl_swap_control::wglGetSwapIntervalEXT), &wgl_swap_control::Present},
    {"wglDXOpenDeviceNV", AsProc(&wgl_dx_interop::wglDXOpenDeviceNV), nullptr},
    {"wglDXRegisterObjectNV", AsProc(&wgl_dx_interop::wglDXRegisterObjectNV), nullptr},
    {"wglDXUnregisterObjectNV", AsProc(&wgl_dx_interop::wglDXUnregisterObjectNV), nullptr},
    {"wglDXSetResourceShareHandleNV", AsProc(&wgl_dx_interop::wglDXSetResourceShareHandleNV), nullptr},
    {"wglDXLockObjectsNV", AsProc(&wgl_dx_interop::wglDXLockObjectsNV), nullptr},
    {"wglDXUnlockObjectsNV", AsProc(&wgl_dx_interop::wglDXUnlockObjectsNV), nullptr},
    {"wglDXCloseDeviceNV", AsProc(&wgl_dx_interop::wglDXCloseDeviceNV), nullptr},
};

class TestEntryPoints {
public:
    void set(const char* name, PROC entryPoint) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null removes the entry instead of being stored, because find() uses null to mean that
        // there is none.
        if (entryPoint == nullptr)
            entryPoints_.erase(name);
        else
            entryPoints_[name] = entryPoint;
    }
    PROC find(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entryPoints_.find(name);
        return found != entryPoints_.end() ? found->second : nullptr;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entryPoints_.clear();
    }

private:
    std::mutex mutex_;
    // The keys are copies, so a caller's name buffer may go away after set().
    std::map<std::string, PROC> entryPoints_;
};

TestEntryPoints& AddedByTests() {
    // Built on first use, so it is ready even for a call made during static initialisation.
    static TestEntryPoints entryPoints;
    return entryPoints;
}

}  // namespace

PROC FindStandInEntryPoint(const char* name) {
    // An added entry wins without the row's presence condition being asked, so a test can supply a
    // function the context would not have.
    if (PROC added = AddedByTests().find(name)) return added;
    for (const StandInEntryPoint& row : kStandInEntryPoints) {
        if (std::strcmp(row.name, name) != 0) continue;
        // The search ends at the matching row either way: a failed condition gives null, not a
        // look at later rows.
        return row.present == nullptr || row.present() ? row.entryPoint : nullptr;
    }
    return nullptr;
}

void TestWglSetEntryPoint(const char* name, PROC entryPoint) {
    // A null name must stop here, since the map key is a std::string and cannot be built from
    // null.
    if (name != nullptr) AddedByTests().set(name, entryPoint);
}

void TestWglReset() {
    // Uncovers the built-in rows again for names that tests had replaced.
    AddedByTests().clear();
    TestWglHideDeviceContexts(false);
}
