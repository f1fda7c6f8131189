// Holds a named mutex on a thread of its own until destroyed, so a test can meet a lock that
// someone else owns. Mutex ownership is per thread, as it is between processes.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/win32.h"

class MutexHolder {
public:
    explicit MutexHolder(const std::string& name) {
        std::future<bool> takenResult = taken_.get_future();
        std::future<void> releaseSignal = release_.get_future();
        thread_ = std::thread([this, name, releaseSignal = std::move(releaseSignal)]() mutable {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
            const bool owns = mutex != nullptr && WaitForSingleObject(mutex, 2000) == WAIT_OBJECT_0;
            taken_.set_value(owns);
            releaseSignal.wait_for(std::chrono::seconds(10));
            if (owns) ReleaseMutex(mutex);
            if (mutex != nullptr) CloseHandle(mutex);
        });
        held_ = takenResult.wait_for(std::chrono::seconds(5)) == std::future_status::ready && takenResult.get();
    }
    ~MutexHolder() {
        release_.set_value();
        thread_.join();
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    bool held() const { return held_; }

private:
    std::promise<bool> taken_;
    std::promise<void> release_;
    std::thread thread_;
    bool held_ = false;
};

// What another thread's wait for the named mutex answers right now (WAIT_OBJECT_0, WAIT_TIMEOUT ...).
inline DWORD WaitFromAnotherThread(const std::string& name) {
    DWORD result = WAIT_FAILED;
    std::thread waiter([&]() {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) return;
        result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    waiter.join();
    return result;
}
