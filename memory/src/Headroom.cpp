#include "memory/Headroom.h"

#include <sys/mman.h>

bool memory::HeadroomLeft()
{
    // Asked of the kernel itself, which the compiler cannot leave out as it may a new and delete.
    void *headroom = mmap(nullptr, HeadroomBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (headroom == MAP_FAILED)
        return false;
    munmap(headroom, HeadroomBytes);
    return true;
}
