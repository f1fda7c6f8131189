// This process's access to the machine-wide sender registry: the name list, every sender's
// description record and the active sender.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "registry/sender_info.h"
#include "registry/velto_shared_memory.h"

#define VELTO_NAME_SLOT_BYTES 256
#define VELTO_DEFAULT_MAX_SENDERS 10

// std::string compares its chars as unsigned bytes, which is the list's order.
typedef std::set<std::string> SenderNameSet;

class veltoSenderNames {
public:
    veltoSenderNames();
    ~veltoSenderNames();
    veltoSenderNames(const veltoSenderNames&) = delete;
    veltoSenderNames& operator=(const veltoSenderNames&) = delete;

    // Name list
    bool CreateSenderSet();
    bool ListSenderName(const char* name);
    bool UnlistSenderName(const char* name);
    bool IsNameListed(const char* name);
    // Whether the name is listed, into listed; false when the list itself cannot be read (its lock
    // timed out), which says nothing about the name.
    bool LookUpName(const char* name, bool& listed);
    bool ReadNameList(SenderNameSet& set);
    void PruneNameList();
    // Releases every listed name whose description block no process holds any more, moving the
    // active sender as a release does; `listed` gets the names still listed. False when the list
    // cannot be read (`listed` is then empty).
    bool UnlistDeadNames(SenderNameSet& listed);
    // Releases the name if, under the list's lock, no process holds its description block.
    bool UnlistIfDead(const std::string& name);
    // Whether any process still holds the description block of that name (opened, not locked).
    bool SenderBlockExists(const char* name);
    void ParseNameSlots(const char* bytes, SenderNameSet& set, int count);
    void FillNameSlots(const SenderNameSet& set, char* bytes, int count);

    // Sender descriptions and the active sender
    bool PublishSender(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format);
    // Whether the name would reach a listed sender's objects (true, too, when the list cannot be read).
    bool ReachesListedSender(const char* name);
    // One attempt of PublishSender: kBusy when a lock was refused (held past the wait, or
    // abandoned by a process that died holding it), which a next attempt may get.
    enum class PublishStep { kPublished, kRefused, kBusy };
    PublishStep PublishOnce(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format);
    bool CreateInfoBlock(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format);
    bool UpdateInfoBlock(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format);
    bool FetchSenderInfo(const char* name, SenderInfo& record);
    bool StoreSenderInfo(const char* name, const SenderInfo& record);
    bool QuerySenderInfo(const char* name, DWORD& width, DWORD& height, HANDLE& shareHandle, DWORD& format);
    bool WriteActiveName(const char* name);
    bool ReadActiveName(char buffer[256]);
    bool ChooseActiveSender(const char* name);
    bool QueryActiveSender(char buffer[256]);

    // The configured slot count; values that cannot work fall back to 10 with one printed line.
    void SetMaxSenders(long long configured);
    // Slots this process may use: MaxSenders, or fewer when another process made the block smaller.
    int UsableSlots() const;

    VeltoSharedMemory senderNamesBlock;
    VeltoSharedMemory activeNameBlock;
    // The description block last read or written by name: its mutex is kept between copies, its
    // mapping never (a held mapping would keep a dead sender's block alive).
    VeltoSharedMemory recordBlock;
    std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<VeltoSharedMemory>>> senderInfoBlocks;
    int MaxSenders = VELTO_DEFAULT_MAX_SENDERS;
};
