// Runs a function on a second thread and waits for it to end, on either platform (the MinGW
// runtime of the Windows build has no std::thread; the stand-in has no CreateThread).
#pragma once

#include "platform/win32.h"

#if defined(_WIN32)

namespace conformance {

template <class Body>
void RunOnSecondThread(Body body) {
    struct Start {
        static DWORD WINAPI Run(LPVOID argument) {
            (*static_cast<Body*>(argument))();
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Start::Run, &body, 0, nullptr);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
}

}  // namespace conformance

#else

#include <thread>

namespace conformance {

template <class Body>
void RunOnSecondThread(Body body) {
    std::thread(body).join();
}

}  // namespace conformance

#endif
