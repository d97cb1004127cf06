#pragma once

#include <cstdlib>

namespace glimra {

// Owns one reply (or error) that xcb allocated with malloc; frees it when it goes.
template <class T> struct XcbReply {
    T* p = nullptr;
    explicit XcbReply(T* r) : p(r) {}
    ~XcbReply() { std::free(p); }
    XcbReply(const XcbReply&) = delete;
    XcbReply& operator=(const XcbReply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace glimra
