#pragma once

#include <type_traits>
#include <utility>
#include <variant>

// A value or an error, returned instead of throwing (the standard one arrives with C++23).
//
//     Expected<QImage, ScreenCaptureError> grab();
//     return image;                                   // success
//     return makeUnexpected(ScreenCaptureError{...});  // failure
//
// value() and error() must only be called on the matching state.

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> makeUnexpected(E&& error)
{
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(const T& value) : m_storage(std::in_place_index<0>, value) {}
    Expected(T&& value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> failure) : m_storage(std::in_place_index<1>, std::move(failure.error))
    {
    }

    bool hasValue() const noexcept { return m_storage.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(m_storage); }
    const E& error() const& { return std::get<1>(m_storage); }
    E&& error() && { return std::get<1>(std::move(m_storage)); }

private:
    std::variant<T, E> m_storage;
};
