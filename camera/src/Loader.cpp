// The program's camera: the four operations of camera/Capture.h, carried out by the camera
// module, which this loads when the program is about to need it. Loading it loads OpenCV and
// every library OpenCV's video input links, which takes longer than showing the window, so the
// window does not wait for it.

#include "Operations.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace camera {

namespace {

struct ModuleCloser {
    void operator()(void *module) const { dlclose(module); }
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// Where the module is: CAMERA_MODULE_PATH, relative to the folder of the program's executable, as
// in the installed package and in the build alike.
std::string ModulePath()
{
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    const std::filesystem::path folder =
        std::filesystem::path(std::string(executable, length > 0 ? std::size_t(length) : 0))
            .parent_path();
    return (folder / CAMERA_MODULE_PATH).lexically_normal();
}

// The module loaded, or why it could not be.
struct Module {
    ModuleHandle handle;
    const Operations *operations = nullptr;
    std::string error;
};

Module Load()
{
    const std::string path = ModulePath();
    const auto failed = [&path](const char *reason) {
        return Module{nullptr, nullptr,
                      "The camera module " + path +
                          " could not be loaded: " + (reason ? reason : "unknown reason")};
    };
    // Kept in memory when closed: the libraries it brought may have threads of their own that
    // outlive the handle at the program's end.
    ModuleHandle handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle)
        return failed(dlerror());
    auto *const operations =
        reinterpret_cast<OperationsFunctionType *>(dlsym(handle.get(), OperationsFunction));
    if (!operations)
        return failed(dlerror());
    return Module{std::move(handle), operations(), {}};
}

// The module, loaded ahead on a thread of its own or at the first need on the calling one. Used
// from one thread, the GUI's.
class Loader
{
public:
    void Start()
    {
        if (!module.operations && !pending.valid())
            pending = std::async(std::launch::async, Load);
    }

    // Throws std::runtime_error, saying why, when the module cannot be loaded; a later call
    // tries again.
    const Operations &Loaded()
    {
        if (!module.operations) {
            module = pending.valid() ? pending.get() : Load();
            if (!module.operations)
                throw std::runtime_error(std::exchange(module, Module{}).error);
        }
        return *module.operations;
    }

private:
    std::future<Module> pending;
    Module module;
};

Loader loader;

} // namespace

void PrepareCamera() { loader.Start(); }

Capture *CreateCameraCapture(int selector) { return loader.Loaded().createCameraCapture(selector); }

double GetCaptureProperty(Capture *capture, int property)
{
    return loader.Loaded().getCaptureProperty(capture, property);
}

Frame *QueryFrame(Capture *capture) { return loader.Loaded().queryFrame(capture); }

void ReleaseCapture(Capture **capture) { loader.Loaded().releaseCapture(capture); }

} // namespace camera
