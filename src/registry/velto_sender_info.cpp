// Every sender's 280-byte description record and the "ActiveSenderName" block.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "registry/block_lock.h"
#include "registry/sender_name_rules.h"
#include "registry/sender_objects.h"
#include "registry/velto_sender_names.h"

namespace {

SenderInfo RecordOf(DWORD width, DWORD height, HANDLE shareHandle, DWORD format) {
    SenderInfo record;
    std::memset(&record, 0, sizeof(record));
    record.shareHandle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(shareHandle));
    record.width = width;
    record.height = height;
    record.format = format;
    return record;
}

// A block made smaller than a record by a foreign process holds no record; it is never read
// or written past its end.
bool HoldsRecord(const VeltoSharedMemory& block) { return block.ViewSize() >= sizeof(SenderInfo); }

// Opens any sender's description block for one copy, whole and under its mutex, in either
// direction, and lets go of its mapping again; a receiver's poll of the same sender every frame
// reuses the mutex.
bool CopyRecord(VeltoSharedMemory& block, const char* name, void* destination, const void* source, bool fromBlock) {
    if (!IsUsableSenderName(name) || !block.OpenView(name)) return false;
    bool copied = false;
    if (HoldsRecord(block)) {
        BlockLock lock(block);
        if (lock && fromBlock) std::memcpy(destination, lock.bytes(), sizeof(SenderInfo));
        if (lock && !fromBlock) std::memcpy(lock.bytes(), source, sizeof(SenderInfo));
        copied = static_cast<bool>(lock);
    }
    block.CloseView();
    return copied;
}

}  // namespace

namespace {

// A lock of the list or of the record is refused when another process held it past the wait, or
// died holding it (its next owner gives it back, see VeltoSharedMemory::Lock): a publish tries
// this many times before it gives up.
const int kPublishAttempts = 4;

}  // namespace

bool veltoSenderNames::PublishSender(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format) {
    if (!IsUsableSenderName(name) || !CreateSenderSet()) return false;
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const PublishStep step = PublishOnce(name, width, height, shareHandle, format);
        if (step != PublishStep::kBusy) return step == PublishStep::kPublished;
    }
    std::printf("veltoSenderNames::PublishSender - [%s] not published: the sender list or its record stayed locked\n",
                name);
    std::fflush(stdout);
    return false;
}

veltoSenderNames::PublishStep veltoSenderNames::PublishOnce(const char* name, DWORD width, DWORD height,
                                                            HANDLE shareHandle, DWORD format) {
    // A name that reaches a listed sender's objects makes none of them, not even for a moment.
    {
        BlockLock lock(senderNamesBlock);
        if (!lock) return PublishStep::kBusy;
        if (ReachesListedSender(name)) return PublishStep::kRefused;
        // A dead sender's listing of the name goes first: once this process holds a block of that
        // name, the listing would look alive.
        if (senderInfoBlocks->count(name) == 0 && IsNameListed(name)) PruneNameList();
    }

    // The record's block is made before the list is locked: making an object waits for the
    // machine-wide object lock, and senders that start together would otherwise each hold the
    // list for that long, until the last of them timed out. Nothing is written into the block
    // before the name is listed, so an existing block of another sender is left as it is.
    const bool ownSender = senderInfoBlocks->count(name) != 0;
    std::unique_ptr<VeltoSharedMemory> made;
    if (!ownSender) {
        made.reset(new VeltoSharedMemory());
        SetLastError(ERROR_SUCCESS);
        if (made->Create(name, sizeof(SenderInfo)) == VELTO_CREATE_FAILED || !HoldsRecord(*made)) {
            const DWORD error = GetLastError();
            std::printf("veltoSenderNames::PublishSender - cannot make the record block of [%s] (error %lu, %s)\n",
                        name, static_cast<unsigned long>(error), SystemErrorText(error));
            std::fflush(stdout);
            return PublishStep::kRefused;
        }
    }

    // The list stays locked until the record is written, so no other process's prune sees the
    // name listed without its record.
    BlockLock lock(senderNamesBlock);
    if (!lock) return PublishStep::kBusy;

    // Checked again under the list's lock, so two senders whose names reach each other's objects
    // cannot both get in by starting at the same moment.
    if (ReachesListedSender(name)) return PublishStep::kRefused;

    const bool listedNow = ListSenderName(name);
    // Not listed by this call: another live sender holds the name (its record must not be
    // overwritten), or the list is full. Only a sender of this process may publish again.
    if (!listedNow && !(ownSender && IsNameListed(name))) return PublishStep::kRefused;

    if (made) senderInfoBlocks->emplace(name, std::move(made));
    if (UpdateInfoBlock(name, width, height, shareHandle, format)) return PublishStep::kPublished;
    // The record stayed locked.
    if (listedNow && !ownSender) {
        UnlistSenderName(name);
        senderInfoBlocks->erase(name);
    }
    return PublishStep::kBusy;
}

bool veltoSenderNames::ReachesListedSender(const char* name) {
    BlockLock lock(senderNamesBlock);
    SenderNameSet listed;
    std::string reached;
    return !lock || !ReadNameList(listed) || FindSenderReachedBy(listed, name, reached);
}

bool veltoSenderNames::CreateInfoBlock(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format) {
    if (!IsUsableSenderName(name)) return false;
    if (senderInfoBlocks->count(name) == 0) {
        std::unique_ptr<VeltoSharedMemory> block(new VeltoSharedMemory());
        if (block->Create(name, sizeof(SenderInfo)) == VELTO_CREATE_FAILED || !HoldsRecord(*block)) return false;
        senderInfoBlocks->emplace(name, std::move(block));
    }
    return UpdateInfoBlock(name, width, height, shareHandle, format);
}

bool veltoSenderNames::UpdateInfoBlock(const char* name, DWORD width, DWORD height, HANDLE shareHandle, DWORD format) {
    if (name == nullptr) return false;
    auto entry = senderInfoBlocks->find(name);
    if (entry == senderInfoBlocks->end()) return false;
    VeltoSharedMemory& block = *entry->second;
    if (!HoldsRecord(block)) return false;

    const SenderInfo record = RecordOf(width, height, shareHandle, format);
    BlockLock lock(block);
    if (!lock) return false;
    std::memcpy(lock.bytes(), &record, sizeof(record));
    return true;
}

bool veltoSenderNames::FetchSenderInfo(const char* name, SenderInfo& record) {
    return CopyRecord(recordBlock, name, &record, nullptr, true);
}

bool veltoSenderNames::StoreSenderInfo(const char* name, const SenderInfo& record) {
    return CopyRecord(recordBlock, name, nullptr, &record, false);
}

bool veltoSenderNames::QuerySenderInfo(const char* name, DWORD& width, DWORD& height, HANDLE& shareHandle,
                                       DWORD& format) {
    SenderInfo record;
    if (!FetchSenderInfo(name, record)) return false;
    width = record.width;
    height = record.height;
    shareHandle = WidenShareHandle(record.shareHandle);
    format = record.format;
    return true;
}

bool veltoSenderNames::WriteActiveName(const char* name) {
    const size_t length = FittingNameLength(name);
    if (length == 0) return false;
    activeNameBlock.Create(VELTO_ACTIVE_NAME_BLOCK, VELTO_ACTIVE_NAME_BYTES);
    BlockLock lock(activeNameBlock);
    if (!lock || activeNameBlock.ViewSize() < length + 1) return false;
    std::memcpy(lock.bytes(), name, length + 1);  // the rest of the block keeps its bytes
    return true;
}

bool veltoSenderNames::ReadActiveName(char buffer[256]) {
    if (buffer == nullptr || !activeNameBlock.Open(VELTO_ACTIVE_NAME_BLOCK)) return false;
    BlockLock lock(activeNameBlock);
    if (!lock) return false;
    const size_t available =
        activeNameBlock.ViewSize() < VELTO_ACTIVE_NAME_BYTES ? activeNameBlock.ViewSize() : VELTO_ACTIVE_NAME_BYTES;
    std::memcpy(buffer, lock.bytes(), available);
    std::memset(buffer + available, 0, VELTO_ACTIVE_NAME_BYTES - available);
    // A compliant writer never sets the last byte; a foreign one must not leave a name without end.
    buffer[VELTO_ACTIVE_NAME_BYTES - 1] = '\0';
    return true;
}

bool veltoSenderNames::ChooseActiveSender(const char* name) {
    if (FittingNameLength(name) == 0 || !CreateSenderSet()) return false;
    BlockLock lock(senderNamesBlock);
    if (!lock) return false;
    SenderNameSet names;
    if (!ReadNameList(names)) return false;
    return names.count(name) != 0 && WriteActiveName(name);
}

bool veltoSenderNames::QueryActiveSender(char buffer[256]) {
    if (buffer == nullptr) return false;
    char active[VELTO_ACTIVE_NAME_BYTES];
    if (!ReadActiveName(active)) return false;
    SenderInfo record;
    if (!FetchSenderInfo(active, record)) return false;
    std::memcpy(buffer, active, sizeof(active));
    return true;
}
