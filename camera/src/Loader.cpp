// The program's camera: the four operations of camera/Capture.h, carried out by the camera
// module, which this loads when the program is about to need it. Loading it loads OpenCV and
// every library OpenCV's video input links, which takes longer than showing the window, so the
// window does not wait for it.

#include "ModuleLoading.h"

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace camera {

namespace {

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

// Why an ELF file holds less than its segments need, as a file cut short by a full disk or an
// interrupted copy does; empty where it holds all of it, or is no ELF file (dlopen judges those).
// The loader maps such a file without looking, and the program would crash on the first page
// that is not there.
std::string CutShort(const std::string &path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return {};
    const auto size = static_cast<unsigned long long>(file.tellg());
    Elf64_Ehdr header{};
    if (!file.seekg(0) || !file.read(reinterpret_cast<char *>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    unsigned long long needed = header.e_phoff + 1ULL * header.e_phnum * sizeof(Elf64_Phdr);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    Elf64_Phdr segment{};
    for (int index = 0; needed <= size && index < header.e_phnum &&
                        file.read(reinterpret_cast<char *>(&segment), sizeof segment);
         ++index)
        if (segment.p_type == PT_LOAD)
            needed = std::max<unsigned long long>(needed, segment.p_offset + segment.p_filesz);
    if (needed <= size)
        return {};
    return "the file is cut short: it has " + std::to_string(size) + " bytes of the " +
           std::to_string(needed) + " it needs";
}

} // namespace

void ModuleCloser::operator()(void *module) const { dlclose(module); }

LoadedModule LoadModule(const std::string &path)
{
    const auto failed = [&path](const std::string &reason) {
        return LoadedModule{nullptr, nullptr,
                            "The camera module " + path + " could not be loaded: " + reason};
    };
    const auto loaderSays = [] {
        const char *reason = dlerror();
        return std::string(reason ? reason : "unknown reason");
    };
    if (const std::string reason = CutShort(path); !reason.empty())
        return failed(reason);
    // Kept in memory when closed: the libraries it brought may have threads of their own that
    // outlive the handle at the program's end.
    ModuleHandle handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle)
        return failed(loaderSays());
    auto *const operations =
        reinterpret_cast<OperationsFunctionType *>(dlsym(handle.get(), OperationsFunction));
    if (!operations)
        return failed(loaderSays());
    return LoadedModule{std::move(handle), operations(), {}};
}

namespace {

// The module, loaded ahead on a thread of its own or at the first need on the calling one. Used
// from one thread, the GUI's.
class Loader
{
public:
    void Start()
    {
        if (module.operations || pending.valid())
            return;
        try {
            pending = std::async(std::launch::async, [] { return LoadModule(ModulePath()); });
        } catch (const std::system_error &) {
            // No thread to be had (memory or threads used up): the first open loads it.
        }
    }

    // Throws std::runtime_error, saying why, when the module cannot be loaded; a later call
    // tries again.
    const Operations &Loaded()
    {
        if (!module.operations) {
            module = pending.valid() ? pending.get() : LoadModule(ModulePath());
            if (!module.operations)
                throw std::runtime_error(std::exchange(module, LoadedModule{}).error);
        }
        return *module.operations;
    }

private:
    std::future<LoadedModule> pending;
    LoadedModule module;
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
