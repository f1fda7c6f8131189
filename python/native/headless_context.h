// The package's own OpenGL context for programs that have none: desktop OpenGL on a small EGL
// pbuffer of a display that needs no display server. One per process, made on first use and kept;
// it is current only inside a HeadlessScope.
#pragma once

#include <string>

#include "current_context.h"

// Makes the headless context current for the scope's life, then puts back what the caller had
// current (another context, or none).
class HeadlessScope {
public:
    HeadlessScope();
    ~HeadlessScope();
    HeadlessScope(const HeadlessScope&) = delete;
    HeadlessScope& operator=(const HeadlessScope&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    CurrentContext caller_;
    std::string error_;
};
