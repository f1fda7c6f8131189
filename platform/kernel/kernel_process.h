// This process's identity as the stand-in's objects record it.
#pragma once

#include <sys/types.h>

namespace velto_kernel {

// getpid() without a system call on every object open and release: kept in memory and renewed
// in the child of every fork, whose objects must tell themselves from the parent's.
pid_t ThisProcessId();

}  // namespace velto_kernel
