// A sender's frame block "<sender>_VeltoFrame": one page beside the sender's other objects that
// gives every frame an identity (a number and a publish time), marks a frame being written (so a
// frame left half-written by a writer that died is never delivered), counts the receivers and
// lets receivers read concurrently and wait for the next frame.
//
// Senders of this project make it in every share mode; a sender written without it has none, and
// its receivers then behave as before: every look is a possibly new frame, its number unknown.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

#define VELTO_FRAME_BLOCK_SUFFIX "_VeltoFrame"
// Each receiver slot's wake-up event is "<sender>_VeltoFrameWake<slot>".
#define VELTO_FRAME_WAKE_SUFFIX "_VeltoFrameWake"
#define VELTO_FRAME_SLOTS 64
#define VELTO_FRAME_BLOCK_BYTES 4096
#define VELTO_FRAME_LAYOUT_MAGIC 0x4D524656u  // "VFRM"
#define VELTO_FRAME_LAYOUT_VERSION 1u
// A sender name (at most 255 bytes) with the longest suffix above and a slot number.
#define VELTO_FRAME_NAME_BYTES 288

// What anybody can read of a sender by its name, without connecting to it (ReadSenderFrames).
struct SenderFrameStatus {
    ULONGLONG frame;          // frames published whole so far; 0 before the first
    LONGLONG frameTime;       // QueryPerformanceCounter ticks at the publish of `frame`; 0 before it
    LONGLONG ticksPerSecond;  // QueryPerformanceFrequency, to turn ticks into seconds
    DWORD processId;          // the sending process
    unsigned int receivers;   // live receivers that hold a slot (dead ones do not count)
    unsigned int width;       // the frame's size and format as the sender last published them
    unsigned int height;
    DWORD format;
    bool writing;  // a write is in progress, or a writer died in one (the frame is incomplete)
    bool closed;   // the sender withdrew
};

// The sender's frame numbers, time, receivers and process id; false when the sender has no frame
// block (unknown to this project, or gone). Opens and closes the block: for listings and
// watchers, not for every frame.
bool ReadSenderFrames(const char* senderName, SenderFrameStatus& status);

// ---- Shared layout (one page; every field is read and written with atomics) -----------------

struct FrameSlot {
    std::atomic<uint32_t> processId;   // the receiver holding the slot; 0: free
    std::atomic<uint32_t> generation;  // bumped when a receiver takes the slot: the sender reopens its event
    std::atomic<uint32_t> waiting;     // 1 while the receiver waits for a frame on its event
    std::atomic<uint32_t> reserved;
    std::atomic<uint64_t> reading;  // sequence + 1 of the frame being copied; 0: not reading
    std::atomic<uint64_t> padding;
};

struct FrameBlockLayout {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> version;
    std::atomic<uint32_t> processId;
    std::atomic<uint32_t> closed;
    // Odd while a write is in progress (or after a writer died in one); frame number = sequence / 2.
    std::atomic<uint64_t> sequence;
    // The odd sequence whose write has begun to touch the pixels: until then the writer only
    // waits for the readers of the frame it replaces, and their copies still stand.
    std::atomic<uint64_t> writeStarted;
    std::atomic<int64_t> frameTime;
    std::atomic<int64_t> ticksPerSecond;
    std::atomic<uint32_t> width;
    std::atomic<uint32_t> height;
    std::atomic<uint32_t> format;
    std::atomic<uint32_t> shareHandle;  // the record's 32-bit share handle of the texture that holds the frame
    FrameSlot slots[VELTO_FRAME_SLOTS];
};
static_assert(sizeof(FrameBlockLayout) <= VELTO_FRAME_BLOCK_BYTES, "the frame block is one page");

// ---- One process's view of the block --------------------------------------------------------

// The block as a sender sees it: it makes the block, numbers its writes and wakes waiting receivers.
class SenderFrameWriter {
public:
    SenderFrameWriter() = default;
    ~SenderFrameWriter();
    SenderFrameWriter(const SenderFrameWriter&) = delete;
    SenderFrameWriter& operator=(const SenderFrameWriter&) = delete;

    // Makes (or opens) the block of `senderName` and stamps it with this process, the size and
    // the texture (its share handle as the record holds it).
    bool Open(const char* senderName, unsigned int width, unsigned int height, DWORD format, HANDLE shareHandle);
    // Marks the sender withdrawn, wakes every waiter and lets go of the block and the events.
    void Close();
    bool IsOpen() const { return layout_ != nullptr; }

    // A new size, format or texture: published at once, and every waiter woken.
    void PublishSize(unsigned int width, unsigned int height, DWORD format, HANDLE shareHandle);
    // Before a resize: the new texture or block holds no frame until the next whole write.
    void MarkIncomplete();
    // The bracket of one write of the frame, inside the sender's access mutex (or pixel-block
    // mutex). BeginWrite marks the frame incomplete and waits at most `maxWaitMs` for receivers
    // still copying the frame it replaces; EndWrite(true) publishes the frame (number, time) and
    // wakes waiters; EndWrite(false) (a failed write) leaves the frame incomplete until the next.
    void BeginWrite(DWORD maxWaitMs);
    void EndWrite(bool whole);
    // The publish time (QueryPerformanceCounter ticks) the next whole write stamps instead of
    // now, for a sender that knows when its frame was made; 0: now. Used by one write.
    void StampNextFrame(LONGLONG ticks) { nextFrameTime_ = ticks; }

    ULONGLONG Frame() const;     // frames published whole
    LONGLONG FrameTime() const;  // QueryPerformanceCounter ticks of the last publish
    unsigned int Receivers();    // live receivers holding a slot

private:
    void WakeWaiters();
    void WaitForReaders(uint64_t replaced, DWORD maxWaitMs);
    HANDLE mapping_ = nullptr;
    FrameBlockLayout* layout_ = nullptr;
    char name_[VELTO_FRAME_NAME_BYTES] = {};
    HANDLE wake_[VELTO_FRAME_SLOTS] = {};
    uint32_t wakeGeneration_[VELTO_FRAME_SLOTS] = {};
    LONGLONG nextFrameTime_ = 0;
};

// What one look at the sender's frame found (SenderFrameReader::Look / Velto::WaitFrame).
enum class FrameLook {
    kNewFrame,     // a whole frame newer than the last one taken
    kNoNewFrame,   // the newest whole frame is the one already taken (or none yet)
    kIncomplete,   // a write is in progress, or a writer died in one: no frame to take now
    kSizeChanged,  // the sender's size or format is not the one this receiver is connected at
    kSenderGone,   // the sender withdrew, or its process died
};

// The block as a receiver sees it: its slot, the frame last taken, and the shared-read bracket.
class SenderFrameReader {
public:
    SenderFrameReader() = default;
    ~SenderFrameReader();
    SenderFrameReader(const SenderFrameReader&) = delete;
    SenderFrameReader& operator=(const SenderFrameReader&) = delete;

    // Opens the sender's block and takes a slot; false for a sender without frame numbers (the
    // receiver then works as before) or when all slots are taken.
    bool Open(const char* senderName);
    void Close();
    bool IsOpen() const { return layout_ != nullptr; }
    bool IsOpenFor(const char* senderName) const;

    // The texture (or pixel block) this receiver is connected to: a frame read counts as taken
    // only when the block describes that one, so a receiver still linked to a texture the sender
    // has replaced never takes what it holds for the newest frame.
    void Expect(unsigned int width, unsigned int height, DWORD format, HANDLE shareHandle);

    FrameLook Look(unsigned int width, unsigned int height, DWORD format);
    // The shared-read bracket: BeginRead marks the slot reading, and is false when the frame is
    // incomplete. While the sender writes, it waits (at most maxWaitMs) at `accessMutex`, the
    // mutex the sender writes under, and marks the slot before it lets go: the sender's next write
    // then waits for this copy, so a sender that writes without pause cannot starve its
    // receivers. EndRead is true when the frame stayed whole during the copy (then a copy that
    // succeeded counts it taken), false when the sender replaced it meanwhile (the copy must not
    // be delivered).
    bool BeginRead(HANDLE accessMutex, DWORD maxWaitMs);
    // BeginRead of a frame copied at the given size: false (and the slot unmarked) unless the
    // block describes this receiver's texture or pixel block at that size, so a copy never reads
    // a block laid out for another size (memory share, where sizes share one mapping).
    bool BeginReadAt(HANDLE accessMutex, DWORD maxWaitMs, unsigned int width, unsigned int height);
    // The sender that keeps this block is alive and has not withdrawn: a block kept by receivers
    // after its sender went says nothing of a sender that took the name since.
    bool WriterLive() { return layout_ != nullptr && SenderAlive(); }
    bool EndRead(bool copied);
    // Under the mutex that guards the pixels (exclusive readers): true when the frame is whole;
    // NoteTaken, once the copy succeeded, counts it taken.
    bool FrameWhole();
    void NoteTaken();

    // Waits for a frame newer than the last one taken, at most timeoutMs (INFINITE: no limit).
    FrameLook Wait(DWORD timeoutMs, unsigned int width, unsigned int height, DWORD format);

    ULONGLONG Taken() const { return taken_; }         // number of the frame last taken; 0: none
    LONGLONG TakenTime() const { return takenTime_; }  // its publish time (QueryPerformanceCounter)
    ULONGLONG Dropped() const { return dropped_; }     // frames published that were never taken
    LONGLONG TicksPerSecond() const;

private:
    bool SenderAlive();
    bool TakeSlot();
    bool Describes() const;
    void NoteFrame(uint64_t sequence, LONGLONG time);
    HANDLE mapping_ = nullptr;
    FrameBlockLayout* layout_ = nullptr;
    DWORD senderProcessId_ = 0;
    char name_[VELTO_FRAME_NAME_BYTES] = {};
    HANDLE wake_ = nullptr;
    HANDLE senderProcess_ = nullptr;
    int slot_ = -1;
    uint64_t readSequence_ = 0;
    LONGLONG readTime_ = 0;
    bool readCounts_ = false;
    unsigned int expectedWidth_ = 0;
    unsigned int expectedHeight_ = 0;
    DWORD expectedFormat_ = 0;
    uint32_t expectedHandle_ = 0;
    ULONGLONG taken_ = 0;
    LONGLONG takenTime_ = 0;
    ULONGLONG dropped_ = 0;
};
