// Part of the simulated camera (libfakecam.so).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace fakecam {

// Bytes mapped straight from the kernel and given back to it whole when let go: the pictures
// drawn once for a stream live in the program's address space, and the program's own heap must
// not carry what they leave behind from one open to the next.
class MappedBytes
{
public:
    MappedBytes() = default;
    explicit MappedBytes(size_t size)
        : bytes(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
          length(size)
    {
        if (bytes == MAP_FAILED)
            throw std::bad_alloc();
    }
    MappedBytes(MappedBytes &&other) noexcept
        : bytes(std::exchange(other.bytes, nullptr)), length(std::exchange(other.length, 0))
    {}
    MappedBytes &operator=(MappedBytes &&other) noexcept
    {
        std::swap(bytes, other.bytes);
        std::swap(length, other.length);
        return *this;
    }
    ~MappedBytes()
    {
        if (bytes)
            munmap(bytes, length);
    }

    bool empty() const { return !bytes; }
    size_t size() const { return length; }
    unsigned char &operator[](size_t i) const { return static_cast<unsigned char *>(bytes)[i]; }

private:
    void *bytes = nullptr;
    size_t length = 0;
};

} // namespace fakecam
