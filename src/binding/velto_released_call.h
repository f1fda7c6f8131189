// Library calls made without the Python interpreter's lock: a call that waits on a mutex, pauses or
// copies a frame lets the program's other Python threads (a GUI, a network thread) run meanwhile.
// Each object's own lock keeps its calls one at a time, as the interpreter's lock did before.
#pragma once

#include <boost/python.hpp>

#include <mutex>

class ReleasedCall {
public:
    explicit ReleasedCall(std::mutex& objectLock) : state_(PyEval_SaveThread()), hold_(objectLock) {}
    ~ReleasedCall() {
        hold_.unlock();
        PyEval_RestoreThread(state_);
    }
    ReleasedCall(const ReleasedCall&) = delete;
    ReleasedCall& operator=(const ReleasedCall&) = delete;

private:
    PyThreadState* state_;
    std::unique_lock<std::mutex> hold_;
};
