#pragma once

#include "Operations.h"

#include <memory>
#include <string>

namespace camera {

struct ModuleCloser {
    void operator()(void *module) const;
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// A camera module loaded from its file, with its operations; or, where it could not be loaded,
// none, and why, in words that name the file.
struct LoadedModule {
    ModuleHandle handle;
    const Operations *operations = nullptr;
    std::string error;
};

LoadedModule LoadModule(const std::string &path);

} // namespace camera
