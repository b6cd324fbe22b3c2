#include "common/gui/slab_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace kelvara::gui {

namespace {

// Chunks are plain allocations (an aligned one leaves gaps malloc cannot
// use well: a quarter more resident memory); a piece finds its chunk by
// address among its pool's chunks.  A chunk keeps its freed places in a list of its own; chunks with a
// free place are listed, and a chunk whose last piece goes is given back (one
// empty chunk is kept, so a piece freed and taken again does not allocate).
constexpr std::size_t kChunkBytes = 32 * 1024;
// Piece sizes are steps of 4 bytes (at least 8, room for the link of a freed
// place); chunks and their first place are 8-byte aligned, so a piece whose
// size is a multiple of 8 is 8-byte aligned, any other 4-byte aligned.
constexpr std::size_t kGrain = 4;
constexpr std::size_t kSmallest = 8;
constexpr std::size_t kChunkAlign = 8;

void *nextFreed(void *place)
{
    void *next;
    std::memcpy(&next, place, sizeof next);
    return next;
}

void setNextFreed(void *place, void *next) { std::memcpy(place, &next, sizeof next); }

struct Chunk {
    Chunk *prev = nullptr;       // in the list of chunks with a free place
    Chunk *next = nullptr;
    void *freed = nullptr;       // freed places, linked through their first bytes
    std::uint32_t live = 0;      // places in use
    std::uint32_t fresh = 0;     // places never handed out start here
    bool listed = false;
};

constexpr std::size_t kFirstPlace = (sizeof(Chunk) + kChunkAlign - 1) / kChunkAlign * kChunkAlign;

class Pool {
public:
    void *take(std::size_t size)
    {
        std::lock_guard<std::mutex> g(lock_);
        Chunk *c = open_;
        if (!c) {
            c = std::exchange(spare_, nullptr);
            if (!c) {
                void *mem = std::malloc(kChunkBytes);
                if (!mem) throw std::bad_alloc();
                c = new (mem) Chunk;
                try {
                    chunks_.emplace(reinterpret_cast<std::uintptr_t>(c), c);
                } catch (...) {
                    c->~Chunk();
                    std::free(c);
                    throw;
                }
            }
            link(c);
        }
        void *place;
        if (c->freed) {
            place = c->freed;
            c->freed = nextFreed(place);
        } else {
            place = reinterpret_cast<char *>(c) + kFirstPlace + std::size_t(c->fresh++) * size;
        }
        if (++c->live == (kChunkBytes - kFirstPlace) / size) unlink(c);
        return place;
    }

    void give(void *place) noexcept
    {
        std::lock_guard<std::mutex> g(lock_);
        Chunk *c = std::prev(chunks_.upper_bound(reinterpret_cast<std::uintptr_t>(place)))->second;
        setNextFreed(place, c->freed);
        c->freed = place;
        if (!c->listed) link(c);
        if (--c->live > 0) return;
        unlink(c);
        c->freed = nullptr;
        c->fresh = 0;
        if (!spare_) {
            spare_ = c;
        } else {
            chunks_.erase(reinterpret_cast<std::uintptr_t>(c));
            c->~Chunk();
            std::free(c);
        }
    }

private:
    void link(Chunk *c) noexcept
    {
        c->prev = nullptr;
        c->next = open_;
        if (open_) open_->prev = c;
        open_ = c;
        c->listed = true;
    }

    void unlink(Chunk *c) noexcept
    {
        if (c->prev) c->prev->next = c->next;
        else open_ = c->next;
        if (c->next) c->next->prev = c->prev;
        c->prev = c->next = nullptr;
        c->listed = false;
    }

    std::mutex lock_;
    std::map<std::uintptr_t, Chunk *> chunks_;  // every chunk of the pool by its address
    Chunk *open_ = nullptr;
    Chunk *spare_ = nullptr;
};

// One pool per size, 4 bytes apart.
Pool &poolFor(std::size_t grains)
{
    static Pool *pools = new Pool[kLargestSlabPiece / kGrain + 1]; // never destroyed: pieces may outlive static destruction
    return pools[grains];
}

} // namespace

void *takeSlabPiece(std::size_t bytes)
{
    if (bytes > kLargestSlabPiece) {
        void *mem = std::malloc(bytes);
        if (!mem) throw std::bad_alloc();
        return mem;
    }
    const std::size_t grains = bytes <= kSmallest ? kSmallest / kGrain : (bytes + kGrain - 1) / kGrain;
    return poolFor(grains).take(grains * kGrain);
}

void giveSlabPiece(void *piece, std::size_t bytes) noexcept
{
    if (!piece) return;
    if (bytes > kLargestSlabPiece) {
        std::free(piece);
        return;
    }
    const std::size_t grains = bytes <= kSmallest ? kSmallest / kGrain : (bytes + kGrain - 1) / kGrain;
    poolFor(grains).give(piece);
}

} // namespace kelvara::gui
