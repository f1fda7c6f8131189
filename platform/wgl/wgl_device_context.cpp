#include "wgl/wgl_device_context.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

struct DeviceContextRecord {
    WglSurfaceApi api;
    const void* display;
    uintptr_t drawable;
    HWND window;
    bool hasSwapInterval;
    int swapInterval;
};

// Records are never freed: an HDC handed out must not dangle, and a record costs a few bytes
// per drawable. A drawable id reused by its window system simply finds its old record again.
class DeviceContextTable {
public:
    HDC intern(WglSurfaceApi api, const void* display, uintptr_t drawable, HWND window) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& record : records_) {
            if (record->api == api && record->display == display && record->drawable == drawable) {
                record->window = window;
                return handleOf(*record);
            }
        }
        records_.push_back(
            std::make_unique<DeviceContextRecord>(DeviceContextRecord{api, display, drawable, window, false, 0}));
        return handleOf(*records_.back());
    }

    template <typename Visit>
    bool visit(HDC deviceContext, Visit visitRecord) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& record : records_) {
            if (handleOf(*record) == deviceContext) {
                visitRecord(*record);
                return true;
            }
        }
        return false;
    }

private:
    static HDC handleOf(DeviceContextRecord& record) { return reinterpret_cast<HDC>(&record); }

    std::mutex mutex_;
    std::vector<std::unique_ptr<DeviceContextRecord>> records_;
};

DeviceContextTable& Table() {
    static DeviceContextTable table;
    return table;
}

}  // namespace

HDC InternWglDeviceContext(WglSurfaceApi api, const void* display, uintptr_t drawable, HWND window) {
    return Table().intern(api, display, drawable, window);
}

bool RememberedSwapInterval(HDC deviceContext, int& interval) {
    bool known = false;
    Table().visit(deviceContext, [&](DeviceContextRecord& record) {
        known = record.hasSwapInterval;
        if (known) interval = record.swapInterval;
    });
    return known;
}

void RememberSwapInterval(HDC deviceContext, int interval) {
    Table().visit(deviceContext, [&](DeviceContextRecord& record) {
        record.hasSwapInterval = true;
        record.swapInterval = interval;
    });
}

// Only device contexts of this stand-in have a window: any other value, null included, has none.
HWND WINAPI WindowFromDC(HDC hDC) {
    HWND window = nullptr;
    if (hDC != nullptr) Table().visit(hDC, [&](DeviceContextRecord& record) { window = record.window; });
    return window;
}
