// Mapping handles of small named mappings that this process merely opened and then closed while
// other processes still held the mapping, kept for the next open of the same name. A receiver opens
// its sender's description block every frame and closes it again (holding it would keep a dead
// sender alive); opening, checking and closing the file and making the handle's records anew were
// most of that poll. A kept mapping's object holds no file lock (see SharedObject::SetAside), so it
// keeps nothing alive: the next open judges the object's life by its file lock, as a fresh open does.
#pragma once

#include <memory>
#include <string>

#include "kernel/kernel_handles.h"

namespace velto_kernel {

class SharedObject;

// Keeps a closed mapping, under the name it was opened by. Returns what has to go now (a mapping
// kept before under the same name, or the oldest when every slot is taken): the caller lets go of
// it outside its locks.
std::shared_ptr<KernelObject> KeepMapping(const char* openedAs, std::shared_ptr<KernelObject> mapping,
                                          SharedObject* object);

// The mapping kept under the name it was opened by, and its object; null when none.
std::shared_ptr<KernelObject> TakeKeptMapping(const char* openedAs, SharedObject** object);

// A mapping kept of the object whose key (folder and file) is given; null when none.
std::shared_ptr<KernelObject> TakeKeptMappingOf(const std::string& key);

// Lets go of every kept mapping (for tests, which must not meet an earlier test's mappings).
void ForgetKeptMappings();

// How many mappings are kept (for tests).
size_t CountKeptMappings();

}  // namespace velto_kernel
