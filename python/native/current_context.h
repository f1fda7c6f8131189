// The OpenGL context current on the calling thread, whichever window-system API made it current,
// taken so that it can be let go for a while and made current again exactly as it was.
#pragma once

#include <memory>

class CurrentContext {
public:
    // What is current now; nothing is changed.
    static CurrentContext Take();

    CurrentContext();
    ~CurrentContext();
    CurrentContext(CurrentContext&&) noexcept;
    CurrentContext& operator=(CurrentContext&&) noexcept;

    bool Any() const;
    // Makes nothing current on this thread (a context of another API could not be made current).
    void Release() const;
    // Makes the taken context current again with the same surfaces or drawables.
    void Restore() const;

    struct Egl;
    struct Glx;

private:
    std::unique_ptr<Egl> egl_;
    std::unique_ptr<Glx> glx_;
};
