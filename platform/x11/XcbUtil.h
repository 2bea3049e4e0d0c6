#pragma once

#include <cstdlib>
#include <memory>
#include <type_traits>

#include <xcb/xcb.h>

// Ownership of what libxcb hands out with malloc (replies, errors).
namespace xcbutil {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

using Error = Reply<xcb_generic_error_t>;

/// Waits for the reply of a request: reply(c, cookie, xcb_get_geometry_reply, &error).
template <class ReplyFunction, class Cookie>
auto reply(xcb_connection_t* c, Cookie cookie, ReplyFunction function, Error* error = nullptr) {
    xcb_generic_error_t* rawError = nullptr;
    auto* raw = function(c, cookie, &rawError);
    Error ownedError(rawError);
    if (error) *error = std::move(ownedError);
    return Reply<std::remove_pointer_t<decltype(raw)>>(raw);
}

/// Waits for a checked request without a reply; returns its error, if any.
inline Error check(xcb_connection_t* c, xcb_void_cookie_t cookie) { return Error(xcb_request_check(c, cookie)); }

} // namespace xcbutil
