// SPDX-License-Identifier: MIT
#include "ResponseText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>

#include "HexDump.h"

namespace korvanel {

namespace {

// Storage comes from the system in large, lazily touched mappings that grow in place or move
// without copying (mremap), with huge pages where the system offers them: a long reply then
// costs neither repeated copies nor a page fault for every 4 KiB.
constexpr std::size_t kInitialCapacity = std::size_t{2} << 20;

// Rows are written out this many bytes at a time, from a copy: FormatHexDumpInto rewrites its
// input.
constexpr std::size_t kRenderBlock = 1024;

// Asked of the system once and then kept; DropPastBudget needs it because munmap works on whole
// pages.
std::size_t PageSize() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void AdviseHugePages(void* data, std::size_t size) {
    // The result is ignored because this is only a hint: the mapping works the same with ordinary
    // pages.
    madvise(data, size, MADV_HUGEPAGE);
}

// Writes the characters [skip, skip + count) of the rows of `length` bytes to `out`.
void RenderDump(const std::uint8_t* bytes, std::size_t length, std::size_t skip, std::size_t count,
                char* out) {
    constexpr std::size_t kBlockChars = kRenderBlock / kHexDumpBytesPerRow * kHexDumpRowLength;
    std::array<std::uint8_t, kRenderBlock> block;
    std::array<char, kBlockChars> rows;
    // Whole blocks of rows from the one that holds `skip`.
    std::size_t at = skip / kHexDumpRowLength * kHexDumpBytesPerRow / kRenderBlock * kRenderBlock;
    // `at` and `charAt` name the same row in bytes and in characters. For `skip` 5000, row 75 lies
    // in the second block, so `at` is 1024 and `charAt` 4224, and copying starts 776 characters
    // into the block.
    std::size_t charAt = at / kHexDumpBytesPerRow * kHexDumpRowLength;
    const std::size_t end = skip + count;
    while (charAt < end && at < length) {
        const std::size_t n = std::min(kRenderBlock, length - at);
        std::memcpy(block.data(), bytes + at, n);
        const std::size_t written = FormatHexDumpInto(rows.data(), n, block.data());
        // Clips the block to the wanted range: `first` matters in the first block, `last` in the
        // final one.
        const std::size_t first = std::max(skip, charAt);
        const std::size_t last = std::min(end, charAt + written);
        std::memcpy(out, rows.data() + (first - charAt), last - first);
        out += last - first;
        at += n;
        charAt += written;
    }
}

}  // namespace

// The budget is kept in characters because DropPastBudget compares it with character counts.
ResponseText::ResponseText(std::size_t budgetRows)
    : m_nBudgetChars(budgetRows * kHexDumpRowLength) {}

// The pointer can be null after chunks were added, since DropPastBudget may give the whole mapping
// back.
ResponseText::~ResponseText() {
    if (m_pData != nullptr) {
        munmap(m_pData, m_nCapacity);
    }
}

bool ResponseText::AppendChunk(const std::uint8_t* data, std::size_t length) {
    if (length == 0) {
        return true;
    }
    std::lock_guard lock(m_mutex);
    // Offset of the first free byte: the dropped bytes still in front of the kept ones, plus the
    // kept ones.
    const auto held = m_nFront + static_cast<std::size_t>(m_nBytesAdded - m_nDroppedBytes);
    if (m_nCapacity - held < length && !Grow(held + length)) {
        return false;
    }
    // Each chunk starts a row of its own and fills whole rows: 20 bytes take 2 rows, 132
    // characters.
    const std::uint64_t appended =
        m_nAppended.load(std::memory_order_relaxed) + HexDumpRows(length) * kHexDumpRowLength;
    try {
        // A piece stores only where it ends; its beginning comes from its neighbour. The piece is
        // added before the counters change, so a failure here leaves the text as it was, with at
        // most some spare capacity.
        m_pieces.push_back({m_nBytesAdded + length, appended});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(m_pData + held, data, length);
    m_facts.Feed(data, length);
    m_nBytesAdded += length;
    m_nAppended.store(appended, std::memory_order_release);
    // The new chunk is counted first, so one larger than the budget is stored whole and then loses
    // its own first rows.
    DropPastBudget();
    return true;
}

std::size_t ResponseText::Size() const {
    const Held held = HeldNow();
    return static_cast<std::size_t>(held.end - held.begin);
}

ResponseText::Held ResponseText::HeldNow() const {
    // Both ends are read under one lock, so no append or drop falls between them. The lock also
    // does the ordering, which is why relaxed loads are enough.
    std::lock_guard lock(m_mutex);
    return {m_nDropped.load(std::memory_order_relaxed),
            m_nAppended.load(std::memory_order_relaxed)};
}

ResponseText::Changes ResponseText::ChangesSince(Held previous, std::uint64_t upTo) const {
    Changes changes;
    changes.held = HeldNow();
    Held& held = changes.held;
    // `upTo` can hide the newest characters but never moves the end before the beginning.
    held.end = std::max(held.begin, std::min(held.end, upTo));
    // First character that is both new since `previous` and still held. With `previous` at [0,
    // 660) and [1320, 6600) held now, 660 characters were dropped, 660 came and went unseen, and
    // 5280 were added.
    const std::uint64_t keptFrom = std::max(previous.end, held.begin);
    changes.dropped = std::min(held.begin, previous.end) - std::min(previous.begin, held.begin);
    changes.missed = keptFrom - previous.end;
    // The inner min gives 0 instead of a wrapped number when `upTo` lies before the characters
    // already seen.
    changes.added = held.end - std::min(keptFrom, held.end);
    return changes;
}

void ResponseText::DropPastBudget() {
    const std::uint64_t appended = m_nAppended.load(std::memory_order_relaxed);
    if (appended - m_nDropped.load(std::memory_order_relaxed) <= m_nBudgetChars) {
        return;
    }
    // Drop whole rows down to seven eighths of the budget, so that dropping stays rare.
    const std::size_t keep = m_nBudgetChars - m_nBudgetChars / 8;
    // With a budget of 800 rows, 700 stay, so the next drop comes only after more than 100 new
    // rows.
    const std::uint64_t cut = appended - keep;
    auto piece = PieceAt(cut);
    // These values stand when no piece reaches past the cut, which means that nothing is kept.
    std::uint64_t charBegin = appended;
    std::uint64_t byteBegin = m_nBytesAdded;
    if (piece != m_pieces.end()) {
        charBegin = CharBegin(piece);
        byteBegin = ByteBegin(piece);
        // A chunk loses whole rows only.
        const std::uint64_t rows = (cut - charBegin + kHexDumpRowLength - 1) / kHexDumpRowLength;
        charBegin += rows * kHexDumpRowLength;
        // The rows were rounded up, so a cut 100 characters into a piece takes 2 rows and 32
        // bytes. A chunk's last row may show fewer than 16 bytes, hence the limit at the piece's
        // end.
        byteBegin = std::min(byteBegin + rows * kHexDumpBytesPerRow, piece->byteEnd);
        // Rounding up can use up the piece; it is then erased with the ones before it.
        if (charBegin == piece->charEnd) {
            byteBegin = piece->byteEnd;
            ++piece;
        }
    }
    // The dropped bytes are not moved over: the pages that held only them go back to the
    // system, and the kept bytes stay where they are, so that readers never wait for a copy.
    m_nFront += static_cast<std::size_t>(byteBegin - m_nDroppedBytes);
    // Only whole pages can go back; the remainder stays in m_nFront. With 4096-byte pages and
    // 10000 bytes in front, 8192 are released and 1808 stay.
    const std::size_t released = m_nFront / PageSize() * PageSize();
    // No byte is kept here. Clearing the pointer makes the next Grow ask for a new mapping instead
    // of resizing one that is gone.
    if (released >= m_nCapacity) {
        munmap(m_pData, m_nCapacity);
        m_pData = nullptr;
        m_nCapacity = 0;
        m_nFront = 0;
    } else if (released > 0) {
        munmap(m_pData, released);
        // The start moves by whole pages, so it stays aligned as mremap and munmap require.
        m_pData += released;
        m_nCapacity -= released;
        m_nFront -= released;
    }
    // The erase and both marks below belong together: ByteBegin and CharBegin take the first
    // piece's beginning from the marks.
    m_pieces.erase(m_pieces.cbegin(), piece);
    m_nDroppedBytes = byteBegin;
    m_nDropped.store(charBegin, std::memory_order_release);
}

bool ResponseText::Grow(std::size_t needed) {
    std::size_t capacity = std::max(m_nCapacity, kInitialCapacity);
    // Doubling keeps the number of remaps low: from 2 MiB, a need of 5 MiB gives 8 MiB.
    while (capacity < needed) {
        capacity *= 2;
    }
    // mremap may move the bytes, so a pointer into them holds only while the lock is held. If it
    // fails, the old mapping and its text stay as they were.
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

std::vector<ResponseText::Piece>::const_iterator ResponseText::PieceAt(std::uint64_t at) const {
    // Finds the first piece that ends after `at`: the first piece for a position before the held
    // rows, end() for one at or past the last character.
    return std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                            [](std::uint64_t value, const Piece& p) { return value < p.charEnd; });
}

std::uint64_t ResponseText::ByteBegin(std::vector<Piece>::const_iterator piece) const {
    // The first piece begins at the drop mark, so a chunk that lost rows needs no change to its
    // entry.
    return piece == m_pieces.begin() ? m_nDroppedBytes : std::prev(piece)->byteEnd;
}

std::uint64_t ResponseText::CharBegin(std::vector<Piece>::const_iterator piece) const {
    return piece == m_pieces.begin() ? m_nDropped.load(std::memory_order_relaxed)
                                     : std::prev(piece)->charEnd;
}

bool ResponseText::Copy(std::uint64_t from, std::uint64_t to, char* out) const {
    std::lock_guard lock(m_mutex);
    // The range must be held in full; otherwise nothing is written to `out`.
    if (from < m_nDropped.load(std::memory_order_relaxed) || from > to ||
        to > m_nAppended.load(std::memory_order_relaxed)) {
        return false;
    }
    CopyLocked(from, to, out);
    return true;
}

void ResponseText::CopyLocked(std::uint64_t from, std::uint64_t to, char* out) const {
    // The caller holds the lock and has checked the range. Pieces are rendered one by one because
    // rows start afresh with each chunk.
    for (auto piece = PieceAt(from); piece != m_pieces.end() && from < to; ++piece) {
        const std::uint64_t charBegin = CharBegin(piece);
        const std::uint64_t byteBegin = ByteBegin(piece);
        // Positions count from the text's beginning, so the dropped bytes are taken off and the
        // gap in front is added.
        const std::uint8_t* bytes = m_pData + m_nFront + (byteBegin - m_nDroppedBytes);
        const auto length = static_cast<std::size_t>(piece->byteEnd - byteBegin);
        // Nonzero in the first piece at most; later ones are entered at their beginning.
        const auto skip = static_cast<std::size_t>(from - charBegin);
        const auto count = static_cast<std::size_t>(std::min(to, piece->charEnd) - from);
        RenderDump(bytes, length, skip, count, out);
        out += count;
        from += count;
    }
}

ResponseText::Held ResponseText::HeldBytesNow() const {
    std::lock_guard lock(m_mutex);
    // The same pair as HeldNow, counted in received bytes instead of dump characters.
    return {m_nDroppedBytes, m_nBytesAdded};
}

bool ResponseText::CopyBytes(std::uint64_t from, std::uint64_t to, std::uint8_t* out) const {
    std::lock_guard lock(m_mutex);
    if (from < m_nDroppedBytes || from > to || to > m_nBytesAdded) {
        return false;
    }
    // An empty range passes the check even when nothing is mapped, so memcpy is kept from a null
    // pointer.
    if (to > from) {
        std::memcpy(out, m_pData + m_nFront + (from - m_nDroppedBytes),
                    static_cast<std::size_t>(to - from));
    }
    return true;
}

HexDumpChunk ResponseText::ChunkOf(std::vector<Piece>::const_iterator piece) const {
    if (piece == m_pieces.end()) {
        const std::uint64_t appended = m_nAppended.load(std::memory_order_relaxed);
        // Past the last piece the answer is an empty chunk at the text's end, which HexDumpByteAt
        // and HexDumpCharAt turn into that end.
        return {m_nBytesAdded, m_nBytesAdded, appended, appended};
    }
    return {ByteBegin(piece), piece->byteEnd, CharBegin(piece), piece->charEnd};
}

HexDumpChunk ResponseText::ChunkAtChar(std::uint64_t at) const {
    std::lock_guard lock(m_mutex);
    return ChunkOf(PieceAt(at));
}

HexDumpChunk ResponseText::ChunkAtByte(std::uint64_t at) const {
    std::lock_guard lock(m_mutex);
    // PieceAt's search, made on the byte ends.
    return ChunkOf(
        std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                         [](std::uint64_t value, const Piece& p) { return value < p.byteEnd; }));
}

TextFacts ResponseText::Facts() const {
    std::lock_guard lock(m_mutex);
    // DropPastBudget leaves the facts alone, so they still cover chunks whose rows are gone.
    return m_facts;
}

std::string ResponseText::TextSince(std::uint64_t from) const {
    std::lock_guard lock(m_mutex);
    return TextSinceLocked(from);
}

std::string ResponseText::TextSinceLocked(std::uint64_t from) const {
    const std::uint64_t appended = m_nAppended.load(std::memory_order_relaxed);
    if (from < m_nDropped.load(std::memory_order_relaxed) || from > appended) {
        // A position that is no longer held gives an empty text, just as one at the very end does.
        return {};
    }
    std::string text(static_cast<std::size_t>(appended - from), '\0');
    CopyLocked(from, appended, text.data());
    return text;
}

std::string ResponseText::Text() const {
    std::lock_guard lock(m_mutex);
    // The beginning is read under the same lock as the rows; between two locks a drop could
    // overtake it and the result would be empty.
    return TextSinceLocked(m_nDropped.load(std::memory_order_relaxed));
}

}  // namespace korvanel
