// Giving back one COM reference that a slot owns, leaving the slot empty.
#pragma once

template <typename T>
void ReleaseReference(T*& reference) {
    if (reference == nullptr) return;
    reference->Release();
    reference = nullptr;
}
