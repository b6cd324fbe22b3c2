#pragma once
// Memory for the grid's many small pieces (its rows and their cell blocks):
// pieces of one size are carved from 32-KiB chunks, with no header of their
// own and rounded to 4 bytes only, where malloc adds a header to each and
// rounds to 16.  A chunk goes back when its last piece is freed.  Pieces are
// taken and given back on any thread.
#include <cstddef>

namespace kelvara::gui {

// Pieces up to this size come from chunks; larger ones are plain allocations.
inline constexpr std::size_t kLargestSlabPiece = 512;

// Memory for a piece of that many bytes: 8-byte aligned when bytes is a
// multiple of 8, else 4-byte aligned.
void *takeSlabPiece(std::size_t bytes);
// Gives a piece back; bytes as it was taken with.
void giveSlabPiece(void *piece, std::size_t bytes) noexcept;

} // namespace kelvara::gui
