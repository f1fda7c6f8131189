/*
 * Tells InitSender to give up a candidate name that would reach a listed sender's objects.
 */
#include "controller/sender_collision.h"

#include <cstdio>
#include <string>

#include "registry/sender_objects.h"

bool RefuseNameReachingAnotherSender(veltoSenderNames& names, const char* candidate) {
    SenderNameSet listed;
    std::string reached;
    // An unreadable list also gives false: only a collision actually found refuses the name.
    if (!names.ReadNameList(listed) || !FindSenderReachedBy(listed, candidate, reached)) return false;
    std::printf("Velto::CreateSender - the name [%s] would reach the objects of sender [%s]\n", candidate,
                reached.c_str());
    std::fflush(stdout);
    return true;
}
