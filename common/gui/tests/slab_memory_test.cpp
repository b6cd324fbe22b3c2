// Pieces of every size the grid takes (rows, cell blocks, and blocks too large
// for a chunk) keep their bytes apart from every other piece's, through
// pieces freed in any order, places taken again and chunks given back.
#include "common/gui/slab_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace kelvara::gui;

namespace {

struct Piece {
    unsigned char *bytes;
    std::size_t size;
    unsigned char mark;
};

void fill(Piece &p) { std::memset(p.bytes, p.mark, p.size); }

bool intact(const Piece &p)
{
    for (std::size_t i = 0; i < p.size; ++i)
        if (p.bytes[i] != p.mark) return false;
    return true;
}

} // namespace

TEST(SlabMemory, PiecesOfEverySizeKeepTheirBytesThroughFreesAndReuse)
{
    std::mt19937 random(54);
    std::vector<Piece> live;
    unsigned char mark = 0;
    auto take = [&](std::size_t size) {
        Piece p{static_cast<unsigned char *>(takeSlabPiece(size)), size, ++mark};
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p.bytes) % (size % 8 == 0 ? 8 : 4), 0u) << size;
        fill(p);
        live.push_back(p);
    };
    // Sizes around every 4-byte step, beyond the largest slab piece too; enough
    // of the common ones to fill several chunks.
    for (int round = 0; round < 3; ++round)
        for (std::size_t size = 1; size <= kLargestSlabPiece + 40; size += (size < 80 ? 1 : 7))
            for (int n = 0; n < (size == 32 || size == 112 ? 1500 : 3); ++n) take(size);
    for (const Piece &p : live) ASSERT_TRUE(intact(p)) << p.size;

    // Every other piece, in a shuffled order, freed; as many taken again.
    std::shuffle(live.begin(), live.end(), random);
    const std::size_t half = live.size() / 2;
    for (std::size_t i = half; i < live.size(); ++i) giveSlabPiece(live[i].bytes, live[i].size);
    std::vector<std::size_t> sizes;
    for (std::size_t i = half; i < live.size(); ++i) sizes.push_back(live[i].size);
    live.resize(half);
    for (const std::size_t size : sizes) take(size);
    for (const Piece &p : live) ASSERT_TRUE(intact(p)) << p.size;

    // All freed (chunks given back), then taken anew.
    for (const Piece &p : live) giveSlabPiece(p.bytes, p.size);
    live.clear();
    for (int n = 0; n < 3000; ++n) take(32);
    for (const Piece &p : live) ASSERT_TRUE(intact(p));
    for (const Piece &p : live) giveSlabPiece(p.bytes, p.size);
}
