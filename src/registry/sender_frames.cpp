// The sender's frame block: numbering and stamping of frames, the receivers' slots, shared reads
// and the wake-ups of waiting receivers.
#include "registry/sender_frames.h"

#include <cstdio>
#include <cstring>

namespace {

// How long a waiting receiver sleeps between looks at the sender's liveness: a sender that was
// killed cannot say it went, so its receivers find out within this time.
const DWORD kLivenessPeriodMs = 100;

// How many times a writer yields to a reader still copying before it sleeps between looks.
const unsigned int kYieldTurns = 4096;

bool ObjectName(char (&buffer)[VELTO_FRAME_NAME_BYTES], const char* senderName, const char* suffix, int slot) {
    if (senderName == nullptr || senderName[0] == '\0') return false;
    const int length = slot < 0 ? std::snprintf(buffer, sizeof(buffer), "%s%s", senderName, suffix)
                                : std::snprintf(buffer, sizeof(buffer), "%s%s%d", senderName, suffix, slot);
    // A cut name would be another sender's object.
    return length > 0 && static_cast<size_t>(length) < sizeof(buffer);
}

SIZE_T ViewBytes(const void* view) {
    MEMORY_BASIC_INFORMATION information = {};
    if (VirtualQuery(view, &information, sizeof(information)) == 0) return 0;
    return information.RegionSize;
}

// Maps the block; null (and the mapping closed) when it is too small to be one of ours.
FrameBlockLayout* MapLayout(HANDLE& mapping) {
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view != nullptr && ViewBytes(view) >= sizeof(FrameBlockLayout)) return static_cast<FrameBlockLayout*>(view);
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(mapping);
    mapping = nullptr;
    return nullptr;
}

void UnmapLayout(HANDLE& mapping, FrameBlockLayout*& layout) {
    if (layout != nullptr) UnmapViewOfFile(layout);
    layout = nullptr;
    if (mapping != nullptr) CloseHandle(mapping);
    mapping = nullptr;
}

bool LayoutKnown(const FrameBlockLayout& layout) {
    return layout.magic.load() == VELTO_FRAME_LAYOUT_MAGIC && layout.version.load() == VELTO_FRAME_LAYOUT_VERSION;
}

LONGLONG Now() {
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LONGLONG TicksPerSecondNow() {
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

ULONGLONG TickCountMs() { return static_cast<ULONGLONG>(Now() / (TicksPerSecondNow() / 1000)); }

// Whether a process lives: a positive sign of its end is needed to call it dead, so a failure to
// look (descriptors, rights) counts as alive.
bool ProcessAlive(DWORD processId) {
    if (processId == 0) return false;
    if (processId == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return !ended;
}

unsigned int CountLiveReceivers(const FrameBlockLayout& layout) {
    unsigned int count = 0;
    for (const FrameSlot& slot : layout.slots)
        if (ProcessAlive(slot.processId.load())) ++count;
    return count;
}

bool SameShape(const FrameBlockLayout& layout, unsigned int width, unsigned int height, DWORD format) {
    if (layout.width.load() != width || layout.height.load() != height) return false;
    const DWORD published = layout.format.load();
    return published == 0 || format == 0 || published == format;
}

uint32_t HandleValue(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

bool ReadSenderFrames(const char* senderName, SenderFrameStatus& status) {
    status = SenderFrameStatus{};
    char name[VELTO_FRAME_NAME_BYTES];
    if (!ObjectName(name, senderName, VELTO_FRAME_BLOCK_SUFFIX, -1)) return false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping == nullptr) return false;
    FrameBlockLayout* layout = MapLayout(mapping);
    if (layout == nullptr) return false;
    const bool known = LayoutKnown(*layout);
    if (known) {
        const uint64_t sequence = layout->sequence.load();
        status.frame = sequence / 2;
        status.frameTime = layout->frameTime.load();
        status.ticksPerSecond = layout->ticksPerSecond.load();
        status.processId = layout->processId.load();
        status.receivers = CountLiveReceivers(*layout);
        status.width = layout->width.load();
        status.height = layout->height.load();
        status.format = layout->format.load();
        status.writing = (sequence & 1) != 0;
        status.closed = layout->closed.load() != 0 || !ProcessAlive(status.processId);
    }
    UnmapLayout(mapping, layout);
    return known;
}

// ---- Sender ---------------------------------------------------------------------------------

SenderFrameWriter::~SenderFrameWriter() { Close(); }

bool SenderFrameWriter::Open(const char* senderName, unsigned int width, unsigned int height, DWORD format,
                             HANDLE shareHandle) {
    Close();
    char name[VELTO_FRAME_NAME_BYTES];
    if (!ObjectName(name, senderName, VELTO_FRAME_BLOCK_SUFFIX, -1)) return false;
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, VELTO_FRAME_BLOCK_BYTES, name);
    if (mapping_ == nullptr) return false;
    layout_ = MapLayout(mapping_);
    if (layout_ == nullptr) return false;
    // A new block reads as zeros; one held by receivers of an earlier sender of this name keeps
    // its numbers (so theirs stay increasing) and its slots.
    uint32_t blank = 0;
    if (!layout_->magic.compare_exchange_strong(blank, VELTO_FRAME_LAYOUT_MAGIC)) {
        if (!LayoutKnown(*layout_)) {
            UnmapLayout(mapping_, layout_);
            return false;
        }
    } else {
        layout_->version.store(VELTO_FRAME_LAYOUT_VERSION);
    }
    std::strncpy(name_, senderName, sizeof(name_) - 1);
    layout_->ticksPerSecond.store(TicksPerSecondNow());
    layout_->processId.store(GetCurrentProcessId());
    layout_->closed.store(0);
    PublishSize(width, height, format, shareHandle);
    return true;
}

void SenderFrameWriter::Close() {
    if (layout_ != nullptr) {
        layout_->closed.store(1);
        WakeWaiters();
    }
    for (int slot = 0; slot < VELTO_FRAME_SLOTS; ++slot) {
        if (wake_[slot] != nullptr) CloseHandle(wake_[slot]);
        wake_[slot] = nullptr;
        wakeGeneration_[slot] = 0;
    }
    UnmapLayout(mapping_, layout_);
    name_[0] = '\0';
}

void SenderFrameWriter::PublishSize(unsigned int width, unsigned int height, DWORD format, HANDLE shareHandle) {
    if (layout_ == nullptr) return;
    layout_->width.store(width);
    layout_->height.store(height);
    layout_->format.store(format);
    layout_->shareHandle.store(HandleValue(shareHandle));
    WakeWaiters();
}

void SenderFrameWriter::MarkIncomplete() {
    if (layout_ == nullptr) return;
    const uint64_t sequence = layout_->sequence.load();
    if ((sequence & 1) == 0) layout_->sequence.store(sequence + 1);
}

void SenderFrameWriter::BeginWrite(DWORD maxWaitMs) {
    if (layout_ == nullptr) return;
    const uint64_t sequence = layout_->sequence.load();
    // Odd already: the last writer died in its write, and the frame stays incomplete until this one.
    if ((sequence & 1) != 0) {
        layout_->writeStarted.store(sequence);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return;
    }
    layout_->sequence.store(sequence + 1);
    WaitForReaders(sequence + 1, maxWaitMs);
    layout_->writeStarted.store(sequence + 1);
    // The pixels written next (plain memory in memory share) must not be seen before the mark.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Readers mark the frame they copy; only those that began on the frame being replaced are waited
// for, and no longer than maxWaitMs: a reader that was stopped or killed mid-copy marks an older
// frame from then on and delays no later write.
void SenderFrameWriter::WaitForReaders(uint64_t replaced, DWORD maxWaitMs) {
    ULONGLONG deadline = 0;
    for (FrameSlot& slot : layout_->slots) {
        if (slot.reading.load() != replaced) continue;
        if (deadline == 0) deadline = TickCountMs() + maxWaitMs;
        // A copy ends within a fraction of a millisecond: yielding, not sleeping a whole
        // millisecond at a time, lets the write follow it at once.
        for (unsigned int turn = 0; slot.reading.load() == replaced; ++turn) {
            if (TickCountMs() >= deadline) return;
            Sleep(turn < kYieldTurns ? 0 : 1);
        }
    }
}

void SenderFrameWriter::EndWrite(bool whole) {
    const LONGLONG stamped = nextFrameTime_;
    nextFrameTime_ = 0;
    if (layout_ == nullptr || !whole) return;
    layout_->frameTime.store(stamped != 0 ? stamped : Now());
    const uint64_t sequence = layout_->sequence.load();
    layout_->sequence.store((sequence | 1) + 1);
    WakeWaiters();
}

ULONGLONG SenderFrameWriter::Frame() const { return layout_ != nullptr ? layout_->sequence.load() / 2 : 0; }

LONGLONG SenderFrameWriter::FrameTime() const { return layout_ != nullptr ? layout_->frameTime.load() : 0; }

unsigned int SenderFrameWriter::Receivers() { return layout_ != nullptr ? CountLiveReceivers(*layout_) : 0; }

// Signals the event of every slot whose receiver waits; a slot's event is opened once per
// receiver that takes the slot (its generation tells a new one).
void SenderFrameWriter::WakeWaiters() {
    for (int index = 0; index < VELTO_FRAME_SLOTS; ++index) {
        FrameSlot& slot = layout_->slots[index];
        if (slot.waiting.load() == 0) continue;
        const uint32_t generation = slot.generation.load();
        if (wake_[index] == nullptr || wakeGeneration_[index] != generation) {
            char name[VELTO_FRAME_NAME_BYTES];
            if (!ObjectName(name, name_, VELTO_FRAME_WAKE_SUFFIX, index)) continue;
            HANDLE event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
            if (event == nullptr) continue;
            if (wake_[index] != nullptr) CloseHandle(wake_[index]);
            wake_[index] = event;
            wakeGeneration_[index] = generation;
        }
        SetEvent(wake_[index]);
    }
}

// ---- Receiver -------------------------------------------------------------------------------

SenderFrameReader::~SenderFrameReader() { Close(); }

bool SenderFrameReader::Open(const char* senderName) {
    Close();
    char name[VELTO_FRAME_NAME_BYTES];
    if (!ObjectName(name, senderName, VELTO_FRAME_BLOCK_SUFFIX, -1)) return false;
    mapping_ = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping_ == nullptr) return false;
    layout_ = MapLayout(mapping_);
    if (layout_ == nullptr) return false;
    if (!LayoutKnown(*layout_) || !TakeSlot()) {
        UnmapLayout(mapping_, layout_);
        return false;
    }
    char wakeName[VELTO_FRAME_NAME_BYTES];
    if (ObjectName(wakeName, senderName, VELTO_FRAME_WAKE_SUFFIX, slot_))
        wake_ = CreateEventA(nullptr, FALSE, FALSE, wakeName);
    // The event exists before the sender can learn of the new receiver.
    layout_->slots[slot_].generation.fetch_add(1);
    std::strncpy(name_, senderName, sizeof(name_) - 1);
    taken_ = 0;
    takenTime_ = 0;
    dropped_ = 0;
    return true;
}

bool SenderFrameReader::IsOpenFor(const char* senderName) const {
    return layout_ != nullptr && senderName != nullptr && std::strcmp(name_, senderName) == 0;
}

// A free slot, or one whose receiver died; several receivers of one process take one each.
bool SenderFrameReader::TakeSlot() {
    const uint32_t self = GetCurrentProcessId();
    for (int pass = 0; pass < 2; ++pass) {
        for (int index = 0; index < VELTO_FRAME_SLOTS; ++index) {
            FrameSlot& slot = layout_->slots[index];
            uint32_t holder = slot.processId.load();
            if (holder != 0 && (pass == 0 || ProcessAlive(holder))) continue;
            if (!slot.processId.compare_exchange_strong(holder, self)) continue;
            slot.reading.store(0);
            slot.waiting.store(0);
            slot_ = index;
            return true;
        }
    }
    return false;
}

void SenderFrameReader::Close() {
    if (layout_ != nullptr && slot_ >= 0) {
        FrameSlot& slot = layout_->slots[slot_];
        slot.reading.store(0);
        slot.waiting.store(0);
        slot.processId.store(0);
    }
    slot_ = -1;
    if (wake_ != nullptr) CloseHandle(wake_);
    wake_ = nullptr;
    if (senderProcess_ != nullptr) CloseHandle(senderProcess_);
    senderProcess_ = nullptr;
    senderProcessId_ = 0;
    name_[0] = '\0';
    UnmapLayout(mapping_, layout_);
}

LONGLONG SenderFrameReader::TicksPerSecond() const {
    return layout_ != nullptr ? layout_->ticksPerSecond.load() : TicksPerSecondNow();
}

// The sender's process handle is opened once per sending process; its end is the one sign of a
// killed sender.
bool SenderFrameReader::SenderAlive() {
    if (layout_->closed.load() != 0) return false;
    const DWORD processId = layout_->processId.load();
    if (processId != senderProcessId_) {
        if (senderProcess_ != nullptr) CloseHandle(senderProcess_);
        senderProcess_ = OpenProcess(SYNCHRONIZE, FALSE, processId);
        senderProcessId_ = processId;
        if (senderProcess_ == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    if (senderProcess_ == nullptr) return ProcessAlive(processId);
    return WaitForSingleObject(senderProcess_, 0) != WAIT_OBJECT_0;
}

void SenderFrameReader::Expect(unsigned int width, unsigned int height, DWORD format, HANDLE shareHandle) {
    expectedWidth_ = width;
    expectedHeight_ = height;
    expectedFormat_ = format;
    expectedHandle_ = HandleValue(shareHandle);
}

bool SenderFrameReader::Describes() const {
    if (!SameShape(*layout_, expectedWidth_, expectedHeight_, expectedFormat_)) return false;
    const uint32_t published = layout_->shareHandle.load();
    return published == 0 || expectedHandle_ == 0 || published == expectedHandle_;
}

FrameLook SenderFrameReader::Look(unsigned int width, unsigned int height, DWORD format) {
    if (layout_ == nullptr) return FrameLook::kSenderGone;
    if (layout_->closed.load() != 0) return FrameLook::kSenderGone;
    if (!SameShape(*layout_, width, height, format)) return FrameLook::kSizeChanged;
    const uint32_t published = layout_->shareHandle.load();
    if (published != 0 && expectedHandle_ != 0 && published != expectedHandle_) return FrameLook::kSizeChanged;
    const uint64_t sequence = layout_->sequence.load();
    if ((sequence & 1) == 0 && sequence / 2 > taken_) return FrameLook::kNewFrame;
    // Only a look that finds nothing new asks whether the sender still lives.
    if (!SenderAlive()) return FrameLook::kSenderGone;
    return (sequence & 1) != 0 ? FrameLook::kIncomplete : FrameLook::kNoNewFrame;
}

bool SenderFrameReader::BeginRead(HANDLE accessMutex, DWORD maxWaitMs) {
    if (layout_ == nullptr) return false;
    FrameSlot& slot = layout_->slots[slot_];
    uint64_t sequence = layout_->sequence.load();
    bool holding = false;
    if ((sequence & 1) != 0) {
        if (accessMutex == nullptr) return false;
        // An abandoned mutex says nothing of the frame here: the sequence does.
        const DWORD waited = WaitForSingleObject(accessMutex, maxWaitMs);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
        holding = true;
        sequence = layout_->sequence.load();
    }
    // A frame being written, or left half written, is no frame. (Before the first frame the
    // texture holds none at all, and nothing torn either: it is read as it is.)
    bool begun = (sequence & 1) == 0;
    if (begun) {
        // Marked before the second look: a writer that made the frame odd after it sees the mark.
        slot.reading.store(sequence + 1);
        if (layout_->sequence.load() != sequence) {
            slot.reading.store(0);
            begun = false;
        }
    }
    if (holding) ReleaseMutex(accessMutex);
    if (!begun) return false;
    readSequence_ = sequence;
    readTime_ = layout_->frameTime.load();
    // A receiver still linked to a texture the sender has since replaced reads that texture as
    // before (the sender writes it no more, so nothing in it is torn), but the frame number is
    // not that texture's: the frame is not counted as taken.
    readCounts_ = Describes();
    return true;
}

bool SenderFrameReader::BeginReadAt(HANDLE accessMutex, DWORD maxWaitMs, unsigned int width, unsigned int height) {
    if (!BeginRead(accessMutex, maxWaitMs)) return false;
    if (readCounts_ && SameShape(*layout_, width, height, expectedFormat_)) return true;
    layout_->slots[slot_].reading.store(0);
    return false;
}

bool SenderFrameReader::EndRead(bool copied) {
    if (layout_ == nullptr) return false;
    // The copy stands if the frame is still the one it began on, or if the next write waits for
    // this copy and has not begun to touch the pixels yet.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t sequence = layout_->sequence.load();
    const bool whole =
        sequence == readSequence_ || (sequence == readSequence_ + 1 && layout_->writeStarted.load() != sequence);
    layout_->slots[slot_].reading.store(0);
    if (whole && copied && readCounts_) NoteFrame(readSequence_, readTime_);
    return whole;
}

bool SenderFrameReader::FrameWhole() {
    if (layout_ == nullptr) return true;
    readSequence_ = layout_->sequence.load();
    readTime_ = layout_->frameTime.load();
    readCounts_ = Describes();
    return (readSequence_ & 1) == 0;
}

void SenderFrameReader::NoteTaken() {
    if (layout_ != nullptr && readCounts_) NoteFrame(readSequence_, readTime_);
}

void SenderFrameReader::NoteFrame(uint64_t sequence, LONGLONG time) {
    const ULONGLONG frame = sequence / 2;
    if (frame == 0) return;  // the texture before the sender's first frame
    if (taken_ != 0 && frame > taken_ + 1) dropped_ += frame - taken_ - 1;
    taken_ = frame;
    takenTime_ = time;
}

FrameLook SenderFrameReader::Wait(DWORD timeoutMs, unsigned int width, unsigned int height, DWORD format) {
    if (layout_ == nullptr || slot_ < 0) return FrameLook::kSenderGone;
    FrameSlot& slot = layout_->slots[slot_];
    const bool forever = timeoutMs == INFINITE;
    const ULONGLONG deadline = TickCountMs() + (forever ? 0 : timeoutMs);
    for (;;) {
        // The mark comes before the look: a publish after the look then finds it and signals.
        slot.waiting.store(1);
        const FrameLook look = Look(width, height, format);
        if (look != FrameLook::kNoNewFrame && look != FrameLook::kIncomplete) {
            slot.waiting.store(0);
            return look;
        }
        DWORD period = kLivenessPeriodMs;
        if (!forever) {
            const ULONGLONG now = TickCountMs();
            if (now >= deadline) {
                slot.waiting.store(0);
                return look;
            }
            if (deadline - now < period) period = static_cast<DWORD>(deadline - now);
        }
        if (wake_ == nullptr || WaitForSingleObject(wake_, period) == WAIT_FAILED) Sleep(period);
    }
}
