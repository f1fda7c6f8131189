// Whether the current context really offers a GL entry point. EGL and GLX hand out a stub for
// any name, so the answer comes from the context's version and extension list.
#pragma once

struct WglBackend;

// True when `token` is one of the space-separated words of `list` (a null list has none).
bool ListHasToken(const char* list, const char* token);

// True when the context current in `backend` offers the GL entry point `name`: by its core
// version or by an extension it lists. Names this stand-in does not know are not offered.
bool CurrentContextOffers(const WglBackend& backend, const char* name);
