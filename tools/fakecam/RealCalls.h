// Part of the simulated camera: the C library's own functions behind those it puts in their place.
#pragma once

#include <dlfcn.h>

namespace fakecam {

template <typename F> F Real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace fakecam
