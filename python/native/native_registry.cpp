#include "native_registry.h"

#include <cstring>
#include <vector>

#include "controller/velto_sender_list.h"
#include "directx/velto_directx.h"
#include "kernel/kernel_namespace.h"
#include "native_python.h"
#include "registry/sender_frames.h"

namespace {

const char* const kSettingsKey = "Software\\Quorrin\\Velto";

// Runs work without the interpreter's lock: the registry's mutexes and the hive's file lock may wait.
template <typename Work>
void Released(Work work) {
    CallLock unshared;  // nothing else calls with it: the call only lets go of the interpreter
    RunReleased(unshared, [&]() -> Refusal {
        work();
        return {};
    });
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
    std::vector<LiveSender> live;
    if (!ReadLiveSenders(live)) return velto_kernel::NamespaceFolderRefusal();  // "" when none was made yet
    const std::string active = ReadActiveSenderName();
    for (const LiveSender& sender : live) {
        SenderFrameStatus frames = {};
        const bool framesKnown = ReadSenderFrames(sender.name.c_str(), frames);
        found.push_back({sender.name, sender.record, sender.name == active, framesKnown, frames});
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
                                                 BytesOf(record.hostPath), sender.active, FramesOf(sender)));
    }
    return senders;
}

bool SetActiveSender(const boost::python::object& nameObject) {
    const std::string name = NameBytes(nameObject);
    bool activated = false;
    Released([&] { activated = ActivateLiveSender(name); });
    return activated;
}

boost::python::object ObjectsFolder() {
    return boost::python::make_tuple(velto_kernel::NamespaceFolderPath(), velto_kernel::NamespaceFolderRefusal());
}

boost::python::object ActiveSenderName() {
    std::string active;
    Released([&] { active = ReadActiveSenderName(); });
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
