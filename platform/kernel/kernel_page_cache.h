// Pages of small named mappings that this process let go of, kept mapped for the next open of the
// very same file. A receiver opens and closes its sender's description block every frame (holding
// it would keep a dead sender alive); in a process with many threads, such as one with a GL
// driver, a fresh mmap and munmap of a page is most of that poll. Whether the object lives is
// still judged by its file lock at every open; only the address range is reused, and only for the
// file (device and inode) that the open found live, at the same offset, length and protection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace velto_kernel {

// Objects of at most this many bytes have their pages kept; larger ones are unmapped at once.
const uint64_t kMaxParkedDataBytes = 64 * 1024;

// Keeps the pages mapped for a later TakeParkedPages; the oldest kept range is unmapped when the
// cache is full.
void ParkPages(dev_t device, ino_t inode, off_t offset, size_t length, int protection, void* address);

// A kept range of that file, offset, length and protection, now the caller's; null when none.
void* TakeParkedPages(dev_t device, ino_t inode, off_t offset, size_t length, int protection);

// Unmaps every kept range of the file: it has been removed, and no open can reach it again.
void DropParkedPages(dev_t device, ino_t inode);

// Unmaps every kept range (for tests).
void DropAllParkedPages();

// How many ranges are kept (for tests).
size_t CountParkedPages();

}  // namespace velto_kernel
