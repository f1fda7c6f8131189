// What the package's native objects share on the Python side: the VeltoError exception, sender
// names as bytes, and writable or readable views of NumPy arrays.
#pragma once

#include <boost/python.hpp>

#include <cstddef>
#include <functional>
#include <string>

#include "binding/velto_released_call.h"

// velto.VeltoError, made when the module is initialised.
void MakeVeltoError(boost::python::scope& module);
// Raises velto.VeltoError with the reason (never returns).
[[noreturn]] void RaiseVeltoError(const std::string& reason);
// Raises ValueError, for an argument no call could take (never returns).
[[noreturn]] void RaiseValueError(const std::string& reason);
// Raises when reason is not empty.
inline void RaiseIf(const std::string& reason) {
    if (!reason.empty()) RaiseVeltoError(reason);
}

// Runs work without the interpreter's lock and with the object's lock held, so that the library's
// waits, pauses and frame copies let other Python threads run while calls on one object (close()
// from another thread included) stay one at a time. work must not touch Python objects: it returns
// why it did not run (empty: it ran), raised once the interpreter's lock is back.
void RunReleased(CallLock& objectLock, const std::function<struct Refusal()>& work);

// Why a call did not run: a failure of the system (VeltoError), or an argument no call can take
// (ValueError). Empty: the call ran.
struct Refusal {
    Refusal() = default;
    Refusal(std::string why) : reason(std::move(why)) {}  // NOLINT: a reason alone is a system failure
    static Refusal OfArgument(std::string why) {
        Refusal refusal(std::move(why));
        refusal.argument = true;
        return refusal;
    }
    std::string reason;
    bool argument = false;
};

// The bytes of a name given as bytes; the Python layer encodes str names before calling in.
std::string NameBytes(const boost::python::object& name);
boost::python::object BytesOf(const char* text);

// A C-contiguous view of a Python buffer (a NumPy array), released with the object.
class BufferView {
public:
    BufferView(const boost::python::object& object, bool writable);
    ~BufferView();
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_ = {};
};
