#pragma once
// Memory freed on other threads (a read-ahead's pages, a reader's statements)
// stays with those threads' allocator arenas unless it is given back: a load
// that read a whole table through them gives it back at its end.
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelvara {

inline void giveFreedMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace kelvara
