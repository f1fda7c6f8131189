#include "native_registry.h"

#include <cstring>

#include "directx/velto_directx.h"
#include "native_python.h"
#include "registry/sender_frames.h"
#include "registry/sender_name_rules.h"
#include "registry/velto_sender_names.h"

namespace {

const char* const kSettingsKey = "Software\\Quorrin\\Velto";

// The registry as an engine sees it: the slot count comes from the same setting.
void ConfigureLikeAnEngine(veltoSenderNames& names) {
    veltoDirectX directX;
    DWORD maxSenders = 0;
    if (directX.ReadRegistryDword("MaxSenders", maxSenders)) names.SetMaxSenders(maxSenders);
}

std::string ActiveName(veltoSenderNames& names) {
    char active[VELTO_NAME_SLOT_BYTES] = {};
    if (!names.QueryActiveSender(active)) return {};
    return std::string(active, strnlen(active, sizeof(active) - 1));
}

// (frame, frame time in ticks, ticks per second, process id, receivers), or None for a sender
// without a frame block.
boost::python::object FramesOf(const char* name) {
    SenderFrameStatus status = {};
    if (!ReadSenderFrames(name, status)) return boost::python::object();
    return boost::python::make_tuple(static_cast<unsigned long long>(status.frame),
                                     static_cast<long long>(status.frameTime),
                                     static_cast<long long>(status.ticksPerSecond),
                                     static_cast<unsigned int>(status.processId), status.receivers);
}

}  // namespace

boost::python::object ClockTicks() {
    LARGE_INTEGER now = {}, frequency = {};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return boost::python::make_tuple(static_cast<long long>(now.QuadPart), static_cast<long long>(frequency.QuadPart));
}

boost::python::list ListSenders() {
    veltoSenderNames names;
    ConfigureLikeAnEngine(names);
    SenderNameSet listed;
    boost::python::list senders;
    if (!names.ReadNameList(listed)) return senders;
    const std::string active = ActiveName(names);
    for (const std::string& name : listed) {
        SenderInfo record = {};
        if (!names.FetchSenderInfo(name.c_str(), record)) continue;  // listed, but its sender is gone
        record.hostPath[sizeof(record.hostPath) - 1] = '\0';
        const long long shareHandle = static_cast<LONG>(record.shareHandle);
        senders.append(boost::python::make_tuple(BytesOf(name.c_str()), record.width, record.height, record.format,
                                                 shareHandle, BytesOf(record.hostPath), name == active,
                                                 FramesOf(name.c_str())));
    }
    return senders;
}

boost::python::object ActiveSenderName() {
    veltoSenderNames names;
    ConfigureLikeAnEngine(names);
    const std::string active = ActiveName(names);
    if (active.empty()) return boost::python::object();
    return BytesOf(active.c_str());
}

boost::python::object ReadSetting(const char* valueName) {
    veltoDirectX directX;
    DWORD value = 0;
    if (!directX.ReadRegistryDword(valueName, value)) return boost::python::object();
    return boost::python::object(value);
}

bool WriteSetting(const char* valueName, unsigned int value) {
    veltoDirectX directX;
    return directX.WriteRegistryDword(valueName, value);
}

bool DeleteSetting(const char* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return true;
    const LSTATUS status = RegDeleteValueA(key, valueName);
    RegFlushKey(key);
    RegCloseKey(key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
