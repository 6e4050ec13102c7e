// SPDX-License-Identifier: MIT
#include "ResponseText.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

#include "HexDump.h"

namespace korvanel {

namespace {

// Storage comes from the system in large, lazily touched mappings that grow in place or move
// without copying (mremap), with huge pages where the system offers them: a long reply then
// costs neither repeated copies nor a page fault for every 4 KiB.
constexpr std::size_t kInitialCapacity = std::size_t{2} << 20;

// Rows are written out this many bytes at a time, from a zeroed copy: FormatHexDumpInto
// rewrites its input and reads whole rows.
constexpr std::size_t kRenderBlock = 1024;

std::atomic<std::uint64_t> g_nextId{1};

// The result is ignored because this is only a hint: where huge pages are refused, the mapping
// works with ordinary ones.
void AdviseHugePages(void* data, std::size_t size) {
    madvise(data, size, MADV_HUGEPAGE);
}

// Writes the rows of `length` bytes to `out`, leaving out the first `skip` characters.
void RenderDump(const std::uint8_t* bytes, std::size_t length, std::size_t skip, char* out) {
    // Left uninitialised, so each use below must zero the tail of the last row it fills.
    std::array<std::uint8_t, kRenderBlock> block;
    std::size_t at = skip / kHexDumpRowLength * kHexDumpBytesPerRow;
    // A start inside a row needs that row rendered whole on the side, and only its tail copied
    // out. The row may be the chunk's short last one; `at` then passes `length` and the loop below
    // does not run.
    if (const std::size_t partial = skip % kHexDumpRowLength; partial != 0) {
        std::array<char, kHexDumpRowLength> row;
        const std::size_t n = std::min(kHexDumpBytesPerRow, length - at);
        block.fill(0);
        std::memcpy(block.data(), bytes + at, n);
        FormatHexDumpInto(row.data(), n, block.data());
        std::memcpy(out, row.data() + partial, kHexDumpRowLength - partial);
        out += kHexDumpRowLength - partial;
        at += kHexDumpBytesPerRow;
    }
    // Blocks before the last must fill whole rows, so kRenderBlock has to stay a multiple of
    // kHexDumpBytesPerRow; otherwise a short row would appear in the middle of a chunk.
    while (at < length) {
        const std::size_t n = std::min(kRenderBlock, length - at);
        std::memcpy(block.data(), bytes + at, n);
        std::memset(block.data() + n, 0, HexDumpRows(n) * kHexDumpBytesPerRow - n);
        out += FormatHexDumpInto(out, n, block.data());
        at += n;
    }
}

}  // namespace

ResponseText::ResponseText(std::size_t budgetRows)
    : m_nBudgetChars(budgetRows * kHexDumpRowLength), m_nId(g_nextId.fetch_add(1)) {}

ResponseText::~ResponseText() {
    if (m_pData != nullptr) {
        munmap(m_pData, m_nCapacity);
    }
}

// Stores the raw bytes only; rows are rendered when text is asked for. Returns false when storage
// cannot grow, with the text and its counts unchanged.
bool ResponseText::AppendChunk(const std::uint8_t* data, std::size_t length) {
    if (length == 0) {
        return true;
    }
    const auto held = static_cast<std::size_t>(m_nBytesAdded - m_nDroppedBytes);
    // Comparing the free space with `length` avoids a sum that could overflow, as `held` never
    // exceeds the capacity.
    if (m_nCapacity - held < length && !Grow(held + length)) {
        return false;
    }
    std::memcpy(m_pData + held, data, length);
    m_nBytesAdded += length;
    // A chunk starts on a new row and its last row counts at full length even when it holds fewer
    // bytes. Characters therefore cannot be computed from the byte total, and m_pieces records
    // both end positions of each chunk.
    m_nAppended += HexDumpRows(length) * kHexDumpRowLength;
    m_pieces.push_back({m_nBytesAdded, m_nAppended});
    DropPastBudget();
    return true;
}

// Positions count from the start of the text and never restart; only the stored bytes move to the
// front. With a budget of 8 rows and 9 appended, 7 are kept and the cut falls after row 2.
void ResponseText::DropPastBudget() {
    if (Size() <= m_nBudgetChars) {
        return;
    }
    // Drop whole rows down to seven eighths of the budget, so that dropping stays rare.
    const std::size_t keep = m_nBudgetChars - m_nBudgetChars / 8;
    const std::uint64_t cut = m_nAppended - keep;
    auto piece = PieceAt(cut);
    std::uint64_t charBegin = m_nAppended;
    std::uint64_t byteBegin = m_nBytesAdded;
    // No piece lies past the cut only when nothing is to be kept; the begin values set above then
    // drop everything.
    if (piece != m_pieces.end()) {
        charBegin = CharBegin(piece);
        byteBegin = ByteBegin(piece);
        // A chunk loses whole rows only.
        const std::uint64_t rows = (cut - charBegin + kHexDumpRowLength - 1) / kHexDumpRowLength;
        charBegin += rows * kHexDumpRowLength;
        // The last row may be short, so the byte position is held to the end of the chunk.
        byteBegin = std::min(byteBegin + rows * kHexDumpBytesPerRow, piece->byteEnd);
        if (charBegin == piece->charEnd) {
            byteBegin = piece->byteEnd;
            ++piece;
        }
    }
    // The offset into storage is relative to the old m_nDroppedBytes, so the move must come before
    // that field is updated.
    const auto droppedBytes = static_cast<std::size_t>(byteBegin - m_nDroppedBytes);
    std::memmove(m_pData, m_pData + droppedBytes,
                 static_cast<std::size_t>(m_nBytesAdded - byteBegin));
    m_pieces.erase(m_pieces.cbegin(), piece);
    // These two become the start of the first remaining piece, which ByteBegin and CharBegin read,
    // so they must change together with the erase.
    m_nDroppedBytes = byteBegin;
    m_nDropped = charBegin;
}

// Doubles from 2 MiB until `needed` fits: 5 MiB gives 8 MiB. Success may move the storage, which
// invalidates pointers into it; failure leaves the old mapping in use.
bool ResponseText::Grow(std::size_t needed) {
    std::size_t capacity = std::max(m_nCapacity, kInitialCapacity);
    while (capacity < needed) {
        capacity *= 2;
    }
    void* data = m_pData == nullptr ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : mremap(m_pData, m_nCapacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) {
        return false;
    }
    AdviseHugePages(data, capacity);
    m_pData = static_cast<std::uint8_t*>(data);
    m_nCapacity = capacity;
    return true;
}

// Finds the first piece that ends after `at`, by binary search over the rising charEnd values.
// With ends at 100 and 300, position 100 belongs to the second piece and 300 gives end().
std::vector<ResponseText::Piece>::const_iterator ResponseText::PieceAt(std::uint64_t at) const {
    return std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                            [](std::uint64_t value, const Piece& p) { return value < p.charEnd; });
}

std::uint64_t ResponseText::ByteBegin(std::vector<Piece>::const_iterator piece) const {
    return piece == m_pieces.begin() ? m_nDroppedBytes : std::prev(piece)->byteEnd;
}

std::uint64_t ResponseText::CharBegin(std::vector<Piece>::const_iterator piece) const {
    return piece == m_pieces.begin() ? m_nDropped : std::prev(piece)->charEnd;
}

// `from` must not lie before m_nDropped, and `out` needs room for m_nAppended - from characters.
// Only the first piece can have characters to skip.
void ResponseText::CopySince(std::uint64_t from, char* out) const {
    for (auto piece = PieceAt(from); piece != m_pieces.end(); ++piece) {
        const std::uint64_t charBegin = CharBegin(piece);
        const std::uint64_t byteBegin = ByteBegin(piece);
        const std::uint8_t* bytes = m_pData + (byteBegin - m_nDroppedBytes);
        const auto length = static_cast<std::size_t>(piece->byteEnd - byteBegin);
        const auto skip = static_cast<std::size_t>(from > charBegin ? from - charBegin : 0);
        RenderDump(bytes, length, skip, out);
        out += piece->charEnd - charBegin - skip;
    }
}

std::string ResponseText::TextSince(std::uint64_t from) const {
    std::string text(static_cast<std::size_t>(m_nAppended - from), '\0');
    CopySince(from, text.data());
    return text;
}

}  // namespace korvanel
