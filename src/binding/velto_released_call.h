// Library calls made without the Python interpreter's lock: a call that waits on a mutex, pauses or
// copies a frame lets the program's other Python threads (a GUI, a network thread) run meanwhile.
// Each object's own CallLock keeps its calls one at a time, as the interpreter's lock did before.
#pragma once

#include <boost/python.hpp>

#include <new>

// The lock of one Python object's calls: the interpreter's own lock type, which every platform that
// runs Python has (std::mutex is missing from some MinGW-w64 builds).
class CallLock {
public:
    CallLock() : lock_(PyThread_allocate_lock()) {
        if (lock_ == nullptr) throw std::bad_alloc();
    }
    ~CallLock() { PyThread_free_lock(lock_); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    void Acquire() { PyThread_acquire_lock(lock_, WAIT_LOCK); }
    void Release() { PyThread_release_lock(lock_); }

private:
    PyThread_type_lock lock_;
};

// For its life: the interpreter's lock released, the object's lock held (taken in that order, so a
// thread that waits for the object never holds up the interpreter).
class ReleasedCall {
public:
    explicit ReleasedCall(CallLock& objectLock) : state_(PyEval_SaveThread()), lock_(objectLock) { lock_.Acquire(); }
    ~ReleasedCall() {
        lock_.Release();
        PyEval_RestoreThread(state_);
    }
    ReleasedCall(const ReleasedCall&) = delete;
    ReleasedCall& operator=(const ReleasedCall&) = delete;

private:
    PyThreadState* state_;
    CallLock& lock_;
};
