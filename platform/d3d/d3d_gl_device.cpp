/*
 * Checks that the current GL context can import memory, then reads the device and driver UUIDs by
 * which GpuResidence::Create picks the matching Vulkan device. Two environment switches are read
 * afresh at each call. Residence messages pass through one process-wide report, whose mutex guards
 * the last line for writers and readers alike.
 */
#include "d3d/d3d_gl_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gl.h"

namespace d3d {
namespace {

typedef void(APIENTRY* GetUnsignedBytevFunction)(GLenum pname, GLubyte* data);

// Everything the interop stand-in calls to link a texture to imported memory.
const char* const kImportEntryPoints[] = {"glCreateMemoryObjectsEXT", "glDeleteMemoryObjectsEXT",
                                          "glMemoryObjectParameterivEXT", "glImportMemoryFdEXT",
                                          "glTexStorageMem2DEXT"};

}  // namespace

bool CurrentGlImportDevice(DeviceUuids& uuids, std::string& why) {
    if (wglGetCurrentContext() == nullptr) {
        why = "no GL context is current";
        return false;
    }
    // Lookups need a current context, hence the check above; the first name not found ends up in
    // the reason.
    for (const char* name : kImportEntryPoints) {
        if (wglGetProcAddress(name) == nullptr) {
            why = std::string("the GL context lacks ") + name + " (GL_EXT_memory_object_fd)";
            return false;
        }
    }
    auto getUnsignedBytes = reinterpret_cast<GetUnsignedBytevFunction>(
        reinterpret_cast<void (*)()>(wglGetProcAddress("glGetUnsignedBytevEXT")));
    if (getUnsignedBytes == nullptr) {
        why = "the GL context cannot name its device (glGetUnsignedBytevEXT)";
        return false;
    }
    // Reached only after all checks, so a failed call leaves the caller's UUIDs untouched.
    std::memset(&uuids, 0, sizeof(uuids));
    getUnsignedBytes(GL_DEVICE_UUID_EXT, uuids.device);
    getUnsignedBytes(GL_DRIVER_UUID_EXT, uuids.driver);
    return true;
}

bool CpuTexturesForced() {
    const char* value = std::getenv("VELTO_CPU_TEXTURES");
    // Exactly "1" counts: unset, empty or "true" all give false.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool StandInReportAsked() {
    const char* value = std::getenv("VELTO_STAND_IN_REPORT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void ChangedLineReport::Print(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (line == last_) return;
    // Stored even when printing is off, so lines A, A, B, A count as three changes, and an empty
    // first line as none.
    last_ = line;
    if (StandInReportAsked()) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string ChangedLineReport::Last() {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_;
}

namespace {

ChangedLineReport& TextureResidenceReport() {
    static ChangedLineReport* report = new ChangedLineReport;  // never destroyed: textures may outlive statics
    return *report;
}

}  // namespace

void ReportTextureResidence(const std::string& line) { TextureResidenceReport().Print(line); }

std::string LastTextureResidence() { return TextureResidenceReport().Last(); }

}  // namespace d3d
