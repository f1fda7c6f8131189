/*
 * Turns the shared sender registry into the rows that the panel shows. ListLiveSenders reads the
 * name list and the active name once, then looks up each name, so its result is a snapshot that
 * callers refresh by calling again. The remaining functions format text for display or pass a
 * per-user setting on to the names object.
 */
#include "panel_senders.h"

#include <cstdio>

#include "registry/velto_sender_names.h"

std::vector<LiveSender> ListLiveSenders(veltoSenderNames& names) {
    std::vector<LiveSender> senders;
    SenderNameSet listed;
    if (!names.ReadNameList(listed)) return senders;
    char active[VELTO_NAME_SLOT_BYTES] = {};
    // Without a readable active name the text stays empty, and no sender with a non-empty name is
    // marked active.
    if (!names.ReadActiveName(active)) active[0] = 0;
    active[sizeof(active) - 1] = 0;
    for (const std::string& name : listed) {
        SenderInfo record;
        if (!names.FetchSenderInfo(name.c_str(), record)) continue;
        LiveSender sender;
        sender.name = name;
        sender.width = record.width;
        sender.height = record.height;
        sender.active = name == active;
        senders.push_back(sender);
    }
    return senders;
}

std::string SenderSizeText(const LiveSender& sender) {
    // Two 32-bit numbers need at most 10 + 3 + 10 characters and the terminator: 24 bytes.
    char text[32];
    snprintf(text, sizeof(text), "%u x %u", sender.width, sender.height);
    return text;
}

void ConfigureSenderList(veltoSenderNames& names) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorrin\\Velto", 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD value = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof(value);
    LSTATUS status = RegQueryValueExA(key, "MaxSenders", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A missing value, or one of another type or size, leaves the limit untouched.
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value)) names.SetMaxSenders(value);
}

std::string PrintableName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        // As a signed char, bytes from 0x80 up would be negative and count as control characters,
        // which would spoil UTF-8 names.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return shown;
}
