// One deleter for every C handle: unique_ptr<X509, Deleter<X509_free>>.
#pragma once

#include <memory>

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const noexcept
    {
        if (p) Free(p);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;
