// Hands the memory of GPU-resident shared textures from process to process. Every process that
// holds such a texture answers for it on a socket of its own in the objects folder, so the
// texture can still be opened after its creator is gone: the memory descriptor travels as
// SCM_RIGHTS ancillary data, which works for every kind of descriptor a driver exports (memfd
// and DMA-BUF alike), where reopening /proc/<pid>/fd/<n> works for memfd only. Socket names
// start with '@', which no encoded object name does, so no named object can reach them.
#pragma once

#include <cstdint>

namespace d3d {

// Answers requests for `shareValue` with `fd` (which stays the caller's, open until the offer is
// withdrawn) from processes of this user, on this process's socket in the current objects folder.
// One process may offer one texture several times (it opened it more than once); each offer is
// withdrawn with its own descriptor.
bool OfferMemoryFd(uint32_t shareValue, int fd);
void WithdrawMemoryFd(uint32_t shareValue, int fd);

// A new descriptor of the memory that process `pid` offers for `shareValue` in the current
// objects folder, or -1. Waits at most a second for an answer.
int FetchMemoryFd(int32_t pid, uint32_t shareValue);

}  // namespace d3d
