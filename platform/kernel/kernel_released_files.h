// Files of small named mappings that this process opened and then let go of while other processes
// still held them, kept open (but unlocked) for the next open of the same name. A receiver opens
// its sender's description block every frame and lets go of it again (holding it would keep a dead
// sender alive); opening the file, checking it and closing it again were most of that poll. A kept
// file holds no lock, so it keeps nothing alive: whether the object lives is judged by the file
// lock at every open, as for a file opened afresh.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/kernel_namespace.h"

namespace velto_kernel {

struct ObjectHeader;

struct ReleasedFile {
    pid_t owner;          // a forked child shares the descriptor's lock, and must not use it
    dev_t folderDevice;   // the folder the file was opened in
    ino_t folderInode;
    char fileName[256];   // its name there
    dev_t device;         // the file itself
    ino_t inode;
    int fd;               // -1: a free slot
    ObjectHeader* header;  // its header page, still mapped
    size_t headerLength;
    uint64_t releasedAt;
};

// Keeps a released file and its header mapping; a file kept earlier under the same name goes, and
// the oldest one when every slot is taken. The file must hold no lock of this process any more.
void KeepReleasedFile(const NamespaceFolder& folder, const std::string& fileName, dev_t device, ino_t inode, int fd,
                      ObjectHeader* header, size_t headerLength);

// The file kept under that name in that folder, now the caller's to use or discard; false when none.
bool TakeReleasedFile(const NamespaceFolder& folder, const std::string& fileName, ReleasedFile& taken);

// Closes a taken file and unmaps its header.
void DiscardReleasedFile(ReleasedFile& file);

// How many files are kept (for tests).
size_t CountReleasedFiles();

}  // namespace velto_kernel
