/*
 * Carries frames from one process to another through a mapped file that holds a header page and
 * two frame slots. CreateFrameRing must have run before either side constructs its FrameRing,
 * because it sizes the file and initializes the semaphores. Send takes a free slot and posts it as
 * full; Receive takes a full one and posts it as free. Each side keeps its own slot index,
 * starting at 0 and alternating, so the two stay in step only with one sender and one receiver.
 */
#include "bench_ring_peer.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Lies in the shared mapping. The numbers and times need no lock: the semaphores let one side at a
// time touch a slot's entries.
struct FrameRing::Header {
    sem_t freeSlots;
    sem_t fullSlots;
    uint32_t numbers[2];
    int64_t sentNs[2];  // CLOCK_MONOTONIC when each slot was filled, the same clock in every process
};

namespace {

// Slots start on page boundaries, as a mapped frame would.
const size_t kHeaderBytes = 4096;

// For 1920 x 1080 this is 4096 + 2 * 8,294,400 = 16,592,896 bytes.
size_t RingBytes(FrameSize size) { return kHeaderBytes + 2 * size.bytes(); }

int64_t MonotonicNs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// sem_timedwait takes an absolute CLOCK_REALTIME time, so a retry after a signal keeps the first
// deadline instead of starting the wait again.
bool WaitSlot(sem_t* semaphore, int timeoutMs) {
    timespec deadline = {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Nanoseconds of a full second or more are invalid: 1500 ms from 10.7 s gives 11 s +
    // 1,200,000,000 ns, carried to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) deadline.tv_sec += 1, deadline.tv_nsec -= 1000000000L;
    while (sem_timedwait(semaphore, &deadline) != 0)
        if (errno != EINTR) return false;
    return true;
}

void* MapRing(const std::string& path, size_t bytes, bool create) {
    // O_EXCL makes creation fail when the file exists, so a ring already there is not initialized
    // a second time.
    const int fd = open(path.c_str(), create ? O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC : O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (create && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return view == MAP_FAILED ? nullptr : view;
}

}  // namespace

bool CreateFrameRing(const std::string& path, FrameSize size) {
    static_assert(sizeof(FrameRing::Header) <= kHeaderBytes, "ring header fits its page");
    void* view = MapRing(path, RingBytes(size), true);
    if (view == nullptr) return false;
    FrameRing::Header* header = new (view) FrameRing::Header();
    // The 1 shares the semaphores between processes; both slots start free and none full. They
    // live in the file, so they outlast the unmapping below.
    const bool made = sem_init(&header->freeSlots, 1, 2) == 0 && sem_init(&header->fullSlots, 1, 0) == 0;
    munmap(view, RingBytes(size));
    return made;
}

FrameRing::FrameRing(const std::string& path, FrameSize size) : size_(size) {
    void* view = MapRing(path, RingBytes(size), false);
    if (view == nullptr) return;
    header_ = static_cast<Header*>(view);
    mappedBytes_ = RingBytes(size);
}

FrameRing::~FrameRing() {
    if (header_ != nullptr) munmap(header_, mappedBytes_);
}

unsigned char* FrameRing::Slot(int index) const {
    // At 1920 x 1080 slot 1 starts at byte 4096 + 8,294,400 = 8,298,496.
    return reinterpret_cast<unsigned char*>(header_) + kHeaderBytes + static_cast<size_t>(index) * size_.bytes();
}

bool FrameRing::Send(GLuint framebuffer, unsigned int frameNumber, int timeoutMs) {
    if (header_ == nullptr || !WaitSlot(&header_->freeSlots, timeoutMs)) return false;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    glReadPixels(0, 0, size_.width, size_.height, GL_RGBA, GL_UNSIGNED_BYTE, Slot(next_));
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    header_->numbers[next_] = frameNumber;
    header_->sentNs[next_] = MonotonicNs();
    // Posted after pixels, number and time are in place, since the receiver may read the slot from
    // here on. A timeout returns earlier and leaves next_ unchanged.
    sem_post(&header_->fullSlots);
    next_ ^= 1;
    return true;
}

bool FrameRing::Receive(GLuint texture, int timeoutMs) {
    if (header_ == nullptr || !WaitSlot(&header_->fullSlots, timeoutMs)) return false;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width, size_.height, GL_RGBA, GL_UNSIGNED_BYTE, Slot(next_));
    glBindTexture(GL_TEXTURE_2D, 0);
    // Read before the slot is posted as free, after which the sender may overwrite both entries.
    lastNumber_ = header_->numbers[next_];
    lastLatencyMs_ = static_cast<double>(MonotonicNs() - header_->sentNs[next_]) / 1e6;
    // GL has taken the pixels when the call returns; the slot may be refilled.
    sem_post(&header_->freeSlots);
    next_ ^= 1;
    return true;
}
