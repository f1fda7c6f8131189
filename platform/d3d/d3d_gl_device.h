// The device the current GL context draws on, for linking GPU-resident textures with it.
#pragma once

#include <mutex>
#include <string>

#include "d3d/d3d_vulkan_device.h"

namespace d3d {

// True with the context's device and driver UUIDs when a GL context is current and can import
// memory from a file descriptor (GL_EXT_memory_object_fd); false with `why` set otherwise.
bool CurrentGlImportDevice(DeviceUuids& uuids, std::string& why);

// $VELTO_CPU_TEXTURES=1 keeps every new shared texture in CPU memory, as without Vulkan.
bool CpuTexturesForced();

// A line of the stand-in's on standard error, printed when it differs from the one printed
// before: a path that stays as it was is said once, each change again. Only printed when
// $VELTO_STAND_IN_REPORT=1 asks for it (programs' own output stays clean); always kept for Last().
class ChangedLineReport {
public:
    void Print(const std::string& line);
    std::string Last();  // the last line given, "" before any

private:
    std::mutex mutex_;
    std::string last_;
};

bool StandInReportAsked();

// Says where shared textures live and why, each time that changes in this process.
void ReportTextureResidence(const std::string& line);
// That line as given last, for a program that tells its user ("" before the first texture).
std::string LastTextureResidence();

}  // namespace d3d
