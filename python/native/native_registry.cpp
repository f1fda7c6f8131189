#include "native_registry.h"

#include <cstring>

#include <vector>

#include "directx/velto_directx.h"
#include "kernel/kernel_namespace.h"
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

// Runs work without the interpreter's lock: the registry's mutexes and the hive's file lock may wait.
template <typename Work>
void Released(Work work) {
    CallLock unshared;  // nothing else calls with it: the call only lets go of the interpreter
    RunReleased(unshared, [&]() -> Refusal {
        work();
        return {};
    });
}

std::string ActiveName(veltoSenderNames& names) {
    char active[VELTO_NAME_SLOT_BYTES] = {};
    if (!names.QueryActiveSender(active)) return {};
    return std::string(active, strnlen(active, sizeof(active) - 1));
}

struct ListedSender {
    std::string name;
    SenderInfo record;
    bool active;
    bool framesKnown;  // false for a sender without a frame block
    SenderFrameStatus frames;
};

// (frame, frame time in ticks, ticks per second, process id, receivers), or None for a sender
// without a frame block.
boost::python::object FramesOf(const ListedSender& sender) {
    if (!sender.framesKnown) return boost::python::object();
    const SenderFrameStatus& status = sender.frames;
    return boost::python::make_tuple(static_cast<unsigned long long>(status.frame),
                                     static_cast<long long>(status.frameTime),
                                     static_cast<long long>(status.ticksPerSecond),
                                     static_cast<unsigned int>(status.processId), status.receivers);
}

// The reading, without the interpreter's lock: it waits on the list's and each record's mutex.
Refusal ReadListedSenders(std::vector<ListedSender>& found) {
    veltoSenderNames names;
    ConfigureLikeAnEngine(names);
    SenderNameSet listed;
    if (!names.ReadNameList(listed)) return velto_kernel::NamespaceFolderRefusal();  // "" when none was made yet
    const std::string active = ActiveName(names);
    for (const std::string& name : listed) {
        SenderInfo record = {};
        if (!names.FetchSenderInfo(name.c_str(), record)) continue;  // listed, but its sender is gone
        record.hostPath[sizeof(record.hostPath) - 1] = '\0';
        SenderFrameStatus frames = {};
        const bool framesKnown = ReadSenderFrames(name.c_str(), frames);
        found.push_back({name, record, name == active, framesKnown, frames});
    }
    return {};
}

}  // namespace

boost::python::object ClockTicks() {
    LARGE_INTEGER now = {}, frequency = {};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return boost::python::make_tuple(static_cast<long long>(now.QuadPart), static_cast<long long>(frequency.QuadPart));
}

boost::python::list ListSenders() {
    std::vector<ListedSender> found;
    CallLock unshared;  // nothing else calls with it: the call only lets go of the interpreter
    RunReleased(unshared, [&] { return ReadListedSenders(found); });  // raises for a refused folder
    boost::python::list senders;
    for (const ListedSender& sender : found) {
        const SenderInfo& record = sender.record;
        senders.append(boost::python::make_tuple(BytesOf(sender.name.c_str()), record.width, record.height,
                                                 record.format, static_cast<unsigned long>(record.shareHandle),
                                                 BytesOf(record.hostPath), sender.active,
                                                 FramesOf(sender)));
    }
    return senders;
}

bool SetActiveSender(const boost::python::object& nameObject) {
    const std::string name = NameBytes(nameObject);
    if (!FitsNameBuffer(name.c_str()) || name.find('\0') != std::string::npos) return false;
    bool activated = false;
    Released([&] {
        veltoSenderNames names;
        ConfigureLikeAnEngine(names);
        SenderInfo record = {};
        // A listed name whose record no longer reads is a sender that ended.
        activated = names.FetchSenderInfo(name.c_str(), record) && names.ChooseActiveSender(name.c_str());
    });
    return activated;
}

boost::python::object ObjectsFolder() {
    return boost::python::make_tuple(velto_kernel::NamespaceFolderPath(), velto_kernel::NamespaceFolderRefusal());
}

boost::python::object ActiveSenderName() {
    std::string active;
    Released([&] {
        veltoSenderNames names;
        ConfigureLikeAnEngine(names);
        active = ActiveName(names);
    });
    if (active.empty()) return boost::python::object();
    return BytesOf(active.c_str());
}

boost::python::object ReadSetting(const char* valueName) {
    const std::string name(valueName);
    DWORD value = 0;
    bool found = false;
    Released([&] {
        veltoDirectX directX;
        found = directX.ReadRegistryDword(name.c_str(), value);
    });
    if (!found) return boost::python::object();
    return boost::python::object(value);
}

bool WriteSetting(const char* valueName, unsigned int value) {
    const std::string name(valueName);
    bool written = false;
    Released([&] {
        veltoDirectX directX;
        written = directX.WriteRegistryDword(name.c_str(), value);
    });
    return written;
}

bool DeleteSetting(const char* valueName) {
    const std::string name(valueName);
    LSTATUS status = ERROR_SUCCESS;
    Released([&] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        status = RegDeleteValueA(key, name.c_str());
        RegFlushKey(key);
        RegCloseKey(key);
    });
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
