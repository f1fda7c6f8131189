#include "controller/sender_collision.h"

#include <cstdio>
#include <string>

#include "registry/sender_objects.h"

bool RefuseNameReachingAnotherSender(const SenderNameSet& listed, const char* candidate) {
    std::string reached;
    if (!FindSenderReachedBy(listed, candidate, reached)) return false;
    std::printf("Velto::CreateSender - the name [%s] would reach the objects of sender [%s]\n", candidate,
                reached.c_str());
    std::fflush(stdout);
    return true;
}
