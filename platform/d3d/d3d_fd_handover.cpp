#include "d3d/d3d_fd_handover.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "d3d/d3d_testing.h"
#include "kernel/kernel_namespace.h"

namespace d3d {
namespace {

constexpr uint32_t kRequestMagic = 0x44464756;  // "VGFD"
constexpr int kAnswerTimeoutMs = 1000;

struct Request {
    uint32_t magic;
    uint32_t shareValue;
};

const char kSocketPrefix[] = "@gpu-memory.";

std::string SocketName(int32_t pid) { return kSocketPrefix + std::to_string(pid); }

// The process id a socket name of the folder stands for; 0 for any other name.
int32_t SocketOwner(const char* fileName) {
    const size_t prefix = sizeof(kSocketPrefix) - 1;
    if (std::strncmp(fileName, kSocketPrefix, prefix) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(fileName + prefix, &end, 10);
    return end != fileName + prefix && *end == '\0' && pid > 0 && pid <= INT32_MAX ? static_cast<int32_t>(pid) : 0;
}

// Removes the sockets that crashed processes left in the folder: nobody answers on them, and the
// folder would otherwise fill with one per process that ever held a texture and died holding it.
void RemoveDeadProcessesSockets(int folderFd) {
    const int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) close(listing);
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        const int32_t pid = SocketOwner(entry->d_name);
        if (pid == 0 || pid == static_cast<int32_t>(getpid()) || kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info;
        if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(info.st_mode))
            unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(folder);
}

// The socket address of `name` in the folder open as `folderFd`: through /proc, so the length of
// the folder's path never matters.
bool SocketAddress(int folderFd, const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const int written =
        std::snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d/%s", folderFd, name.c_str());
    return written > 0 && static_cast<size_t>(written) < sizeof(address.sun_path);
}

void BoundTimeouts(int socketFd) {
    timeval limit = {kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool PeerIsThisUser(int socketFd) {
    ucred peer = {};
    socklen_t length = sizeof(peer);
    return getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// One listening socket per objects folder that textures were offered in.
struct Listener {
    std::shared_ptr<velto_kernel::NamespaceFolder> folder;
    int folderFd = -1;  // the folder's, while `folder` is held
    int socketFd = -1;
    std::string name;
    // share value -> the memory descriptors offered for it (one per holder object of this process)
    std::multimap<uint32_t, int> offers;
};

// A peer's connection while its request arrives. Peers get a bounded time to send it: one that
// connects and sends nothing, or is stopped (a debugger, SIGSTOP), costs the server that long
// at most, and never holds up another peer or this process's own texture creation and release.
struct PendingConnection {
    int fd = -1;
    std::string folder;  // the listener it came through
    Request request = {};
    size_t received = 0;
    int64_t deadlineMs = 0;
};

constexpr int kRequestTimeMs = 200;
constexpr size_t kMaxPendingConnections = 64;
constexpr int kTroubleBackoffMs = 20;

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The server goes on after a failed call (no descriptors or memory left, say); standard error
// says once per call and cause that requests may go unanswered meanwhile.
void ReportServerTrouble(const char* call, int code) {
    static std::mutex mutex;
    static auto* reported = new std::set<std::string>;
    const std::string key = std::string(call) + ":" + std::to_string(code);
    std::lock_guard<std::mutex> guard(mutex);
    if (!reported->insert(key).second) return;
    std::fprintf(stderr, "velto: texture-memory hand-over: %s failed (%s); requests wait until it works again\n", call,
                 std::strerror(code));
    std::fflush(stderr);
}

class HandoverServer {
public:
    // A child forked from this process has the object but not the thread, and shares its wake
    // pipe: it neither offers nor withdraws anything.
    bool Owned() const { return getpid() == owner_; }
    bool Offer(uint32_t shareValue, int fd);
    void Withdraw(uint32_t shareValue, int fd);
    // The descriptor this process offers itself, duplicated; -1 when it offers none.
    int OwnOffer(const std::string& folder, uint32_t shareValue);

private:
    Listener* ListenerFor(const std::string& folder);
    void Close(Listener& listener);
    void Serve();
    bool ServeOnce(std::vector<PendingConnection>& pending);
    void AcceptAll(std::vector<PendingConnection>& pending);
    // Reads what arrived; true when the connection is done with (answered, closed, or broken).
    bool Progress(PendingConnection& connection);
    void Answer(PendingConnection& connection);
    void StartThread();
    void StopThread();

    std::mutex lifecycle_;  // offers and withdrawals one at a time, the thread's start and stop with them
    // The listeners and their offers, shared with the thread, which holds it only for calls that
    // cannot block (accepting, looking up an offer).
    std::mutex mutex_;
    std::map<std::string, Listener> listeners_;  // by folder path
    std::thread thread_;
    int wake_[2] = {-1, -1};
    const pid_t owner_ = getpid();
};

Listener* HandoverServer::ListenerFor(const std::string& folder) {
    auto found = listeners_.find(folder);
    if (found != listeners_.end()) return &found->second;
    DWORD error = 0;
    Listener listener;
    listener.folder = velto_kernel::OpenNamespaceFolder(&error);
    if (!listener.folder) return nullptr;
    listener.folderFd = listener.folder->fd;
    listener.name = SocketName(static_cast<int32_t>(getpid()));
    sockaddr_un address;
    listener.socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Whatever has this name is left by a dead process that had our process id, or was planted
    // (a directory, a link): it goes, as planted entries go for every object.
    velto_kernel::RemoveForeignEntry(listener.folderFd, listener.name.c_str());
    RemoveDeadProcessesSockets(listener.folderFd);
    if (listener.socketFd < 0 || !SocketAddress(listener.folderFd, listener.name, address) ||
        bind(listener.socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.socketFd, 16) != 0) {
        Close(listener);
        return nullptr;
    }
    return &listeners_.emplace(folder, listener).first->second;
}

void HandoverServer::Close(Listener& listener) {
    if (listener.socketFd >= 0) {
        close(listener.socketFd);
        unlinkat(listener.folderFd, listener.name.c_str(), 0);
    }
    listener.socketFd = -1;
    listener.folderFd = -1;
    listener.folder.reset();
}

bool HandoverServer::Offer(uint32_t shareValue, int fd) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::lock_guard<std::mutex> guard(mutex_);
    Listener* listener = ListenerFor(velto_kernel::NamespaceFolderPath());
    if (listener == nullptr) return false;
    listener->offers.emplace(shareValue, fd);
    if (!thread_.joinable()) StartThread();
    // The thread polls the set of listeners it saw last; wake it to see this one.
    const char wake = 1;
    (void)!write(wake_[1], &wake, 1);
    return thread_.joinable();
}

void HandoverServer::Withdraw(uint32_t shareValue, int fd) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    std::unique_lock<std::mutex> guard(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        auto range = it->second.offers.equal_range(shareValue);
        for (auto offer = range.first; offer != range.second; ++offer) {
            if (offer->second != fd) continue;
            it->second.offers.erase(offer);
            break;
        }
        if (it->second.offers.empty()) {
            Close(it->second);
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
    if (!thread_.joinable()) return;
    if (!listeners_.empty()) {
        const char wake = 1;  // a closed listener must leave the thread's poll set
        (void)!write(wake_[1], &wake, 1);
        return;
    }
    guard.unlock();  // the thread takes the lock between polls
    StopThread();
}

int HandoverServer::OwnOffer(const std::string& folder, uint32_t shareValue) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = listeners_.find(folder);
    if (found == listeners_.end()) return -1;
    auto offer = found->second.offers.find(shareValue);
    return offer == found->second.offers.end() ? -1 : fcntl(offer->second, F_DUPFD_CLOEXEC, 0);
}

void HandoverServer::StartThread() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ReportServerTrouble("pipe2", errno);
        return;
    }
    try {
        thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error& error) {
        ReportServerTrouble("starting its thread", error.code().value());
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
}

void HandoverServer::StopThread() {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

// Serves until the wake pipe says 0 (sent only once no listener is left); a 1 there means the
// listeners changed. Any failure of a round is reported and the next round goes on.
void HandoverServer::Serve() {
    std::vector<PendingConnection> pending;
    for (;;) {
        bool stop = false;
        try {
            stop = ServeOnce(pending);
        } catch (const std::exception&) {
            ReportServerTrouble("a round", ENOMEM);
            poll(nullptr, 0, kTroubleBackoffMs);
        }
        if (stop) break;
    }
    for (PendingConnection& connection : pending) close(connection.fd);
}

bool HandoverServer::ServeOnce(std::vector<PendingConnection>& pending) {
    std::vector<pollfd> watched;
    watched.push_back({wake_[0], POLLIN, 0});
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& entry : listeners_) watched.push_back({entry.second.socketFd, POLLIN, 0});
    }
    const size_t firstConnection = watched.size();
    int64_t nearest = -1;
    for (const PendingConnection& connection : pending) {
        watched.push_back({connection.fd, POLLIN, 0});
        if (nearest < 0 || connection.deadlineMs < nearest) nearest = connection.deadlineMs;
    }
    const int timeout = nearest < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, nearest - MonotonicMs()));
    int ready = poll(watched.data(), watched.size(), timeout);
    if (ready >= 0 && FAILED(TakeCallFault("HandoverPoll"))) {
        ready = -1;
        errno = ENOMEM;
    }
    if (ready < 0) {
        if (errno != EINTR) {
            ReportServerTrouble("poll", errno);
            poll(nullptr, 0, kTroubleBackoffMs);
        }
        return false;
    }
    if (watched[0].revents != 0) {
        char signal = 1;
        while (read(wake_[0], &signal, 1) == 1)
            if (signal == 0) return true;
    }
    // Connections first: their slots in `watched` follow the order of `pending` before accepting.
    const int64_t now = MonotonicMs();
    std::vector<PendingConnection> still;
    for (size_t index = 0; index < pending.size(); ++index) {
        PendingConnection& connection = pending[index];
        const bool readable = watched[firstConnection + index].revents != 0;
        if ((readable && Progress(connection)) || (!readable && now >= connection.deadlineMs)) {
            close(connection.fd);
            continue;
        }
        still.push_back(connection);
    }
    pending.swap(still);
    bool listenerReady = false;
    for (size_t index = 1; index < firstConnection; ++index) listenerReady |= (watched[index].revents & POLLIN) != 0;
    if (listenerReady) AcceptAll(pending);
    return false;
}

void HandoverServer::AcceptAll(std::vector<PendingConnection>& pending) {
    int trouble = 0;
    std::unique_lock<std::mutex> guard(mutex_);
    for (auto& entry : listeners_) {
        for (;;) {
            const int connection = accept4(entry.second.socketFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) trouble = errno;
                break;
            }
            // Too many peers waiting to speak: the newest gets nothing rather than everyone later.
            if (pending.size() >= kMaxPendingConnections || !PeerIsThisUser(connection)) {
                close(connection);
                continue;
            }
            PendingConnection waiting;
            waiting.fd = connection;
            waiting.folder = entry.first;
            waiting.deadlineMs = MonotonicMs() + kRequestTimeMs;
            pending.push_back(waiting);
        }
    }
    guard.unlock();
    if (trouble == 0) return;
    // The listener stays readable until the connection can be taken: not a busy loop meanwhile.
    ReportServerTrouble("accept", trouble);
    poll(nullptr, 0, kTroubleBackoffMs);
}

bool HandoverServer::Progress(PendingConnection& connection) {
    char* into = reinterpret_cast<char*>(&connection.request) + connection.received;
    const ssize_t got = recv(connection.fd, into, sizeof(connection.request) - connection.received, 0);
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (got == 0) return true;
    connection.received += static_cast<size_t>(got);
    if (connection.received < sizeof(connection.request)) return false;
    if (connection.request.magic == kRequestMagic) Answer(connection);
    return true;
}

// One request, one answer: the status word, with the descriptor attached when it is offered. The
// descriptor is lent as a copy, so a withdrawal meanwhile closes nothing that is being sent.
void HandoverServer::Answer(PendingConnection& connection) {
    int lent = -1;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto listener = listeners_.find(connection.folder);
        if (listener != listeners_.end()) {
            auto offer = listener->second.offers.find(connection.request.shareValue);
            if (offer != listener->second.offers.end()) lent = fcntl(offer->second, F_DUPFD_CLOEXEC, 0);
        }
    }
    uint32_t status = lent >= 0 ? 1 : 0;
    iovec payload = {&status, sizeof(status)};
    msghdr message = {};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (status != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &lent, sizeof(int));
    }
    // Non-blocking: a peer that reads nothing gets nothing, and holds nobody up.
    (void)sendmsg(connection.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (lent >= 0) close(lent);
}

// Lives until exit; by then every offer has been withdrawn with its texture, or the process is
// ending anyway.
HandoverServer& Server() {
    static HandoverServer* const server = new HandoverServer;
    return *server;
}

int ReceiveDescriptor(int connection) {
    uint32_t status = 0;
    iovec payload = {&status, sizeof(status)};
    msghdr message = {};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(connection, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) != sizeof(status)) return -1;
    int fd = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    }
    if (status != 1 || (message.msg_flags & MSG_CTRUNC) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool OfferMemoryFd(uint32_t shareValue, int fd) { return Server().Owned() && Server().Offer(shareValue, fd); }

void WithdrawMemoryFd(uint32_t shareValue, int fd) {
    if (Server().Owned()) Server().Withdraw(shareValue, fd);
}

int FetchMemoryFd(int32_t pid, uint32_t shareValue) {
    if (pid <= 0) return -1;
    if (pid == static_cast<int32_t>(getpid()))
        return Server().Owned() ? Server().OwnOffer(velto_kernel::NamespaceFolderPath(), shareValue) : -1;
    DWORD error = 0;
    const std::shared_ptr<velto_kernel::NamespaceFolder> folder = velto_kernel::OpenNamespaceFolder(&error);
    if (!folder) return -1;
    const int folderFd = folder->fd;
    sockaddr_un address;
    int fd = -1;
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection >= 0 && SocketAddress(folderFd, SocketName(pid), address)) {
        BoundTimeouts(connection);
        const Request request = {kRequestMagic, shareValue};
        if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            PeerIsThisUser(connection) && send(connection, &request, sizeof(request), MSG_NOSIGNAL) == sizeof(request))
            fd = ReceiveDescriptor(connection);
    }
    if (connection >= 0) close(connection);
    return fd;
}

}  // namespace d3d
