// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "HexDump.h"
#include "TextDecoder.h"

namespace korvanel {

// The dump rows of a reply, kept to at most this many: 256 MiB of received bytes. Past it the
// oldest rows are dropped; the capture file and the counts still receive every byte.
inline constexpr std::size_t kResponseTextBudgetRows = std::size_t{1} << 24;

// A worker's response text: the dump rows of everything it received, in order, as the
// response view shows them. The rows are pure ASCII, so the text is made of 8-bit characters.
// It keeps the received bytes themselves, not their rows (a quarter of the memory), and
// writes the rows out when they are asked for.
// It only grows, except that once it holds more than its budget of rows the oldest rows are
// dropped, an eighth of the budget at a time. Appended() and Dropped() count characters since
// the text began.
// One thread (the worker) appends; any thread may read at the same time: a view reads the rows
// it paints while the worker goes on appending. The counts are read without waiting, the
// characters under a lock that an append holds only while it changes the text.
class ResponseText {
public:
    explicit ResponseText(std::size_t budgetRows = kResponseTextBudgetRows);
    ~ResponseText();
    ResponseText(const ResponseText&) = delete;
    ResponseText& operator=(const ResponseText&) = delete;

    // Adds the dump of a received chunk of `length` bytes: its rows as FormatHexDumpInto writes
    // them, blank cells past the chunk's end. Returns false, adding nothing, when the system has
    // no memory for it.
    bool AppendChunk(const std::uint8_t* data, std::size_t length);

    std::uint64_t Appended() const { return m_nAppended.load(std::memory_order_acquire); }
    std::uint64_t Dropped() const { return m_nDropped.load(std::memory_order_acquire); }
    // The number of characters held: Appended() - Dropped().
    std::size_t Size() const;
    // The characters held, [begin, end), both counted as Appended() counts, read at one moment.
    struct Held {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };
    Held HeldNow() const;
    // What changed since the text held `previous` (what this text held at an earlier moment, or
    // nothing), read at one moment: `dropped` characters of `previous` went from its front,
    // `added` characters came at its end and are still held, and `missed` ones came and went in
    // between, so that held.begin == previous.begin + dropped + missed and
    // held.end == previous.end + missed + added. With `upTo`, what was appended past that
    // character is left out as not added yet: held.end is then at most `upTo` (never before
    // held.begin), and `added` is 0 when that is before previous.end.
    struct Changes {
        Held held;
        std::uint64_t dropped = 0;
        std::uint64_t added = 0;
        std::uint64_t missed = 0;
    };
    Changes ChangesSince(Held previous, std::uint64_t upTo = UINT64_MAX) const;

    // The whole text.
    std::string Text() const;
    // The characters from `from` (counted as Appended() counts) to the end; empty when `from`
    // has been dropped.
    std::string TextSince(std::uint64_t from) const;
    // Writes the characters from `from` up to `to` (counted as Appended() counts) to `out`.
    // Returns false, writing nothing, unless Dropped() <= from <= to <= Appended().
    bool Copy(std::uint64_t from, std::uint64_t to, char* out) const;

    // The received bytes themselves, counted from the reply's first byte: those held,
    // [begin, end), read at one moment.
    Held HeldBytesNow() const;
    // Writes the received bytes [from, to) to `out`. Returns false, writing nothing, unless
    // they are all held.
    bool CopyBytes(std::uint64_t from, std::uint64_t to, std::uint8_t* out) const;
    // Where the rows of the chunk that holds the character `at` lie, read at one moment: of the
    // first chunk held when `at` was dropped; an empty chunk at the end of the bytes and the rows
    // when `at` is past the rows held.
    HexDumpChunk ChunkAtChar(std::uint64_t at) const;
    // Where the rows of the chunk that holds the byte `at` lie, read at one moment: of the first
    // chunk held when `at` was dropped; an empty chunk at the end when `at` is past the bytes.
    HexDumpChunk ChunkAtByte(std::uint64_t at) const;
    // What the bytes received so far say about their character set.
    TextFacts Facts() const;

private:
    // One added chunk: where its bytes and its rows end, counted from the text's beginning.
    struct Piece {
        std::uint64_t byteEnd;
        std::uint64_t charEnd;
    };

    void DropPastBudget();
    // Makes room for `needed` bytes; false when the system refused the memory.
    bool Grow(std::size_t needed);
    // Copy() under the lock.
    void CopyLocked(std::uint64_t from, std::uint64_t to, char* out) const;
    std::string TextSinceLocked(std::uint64_t from) const;
    // The first piece that holds characters past `at`.
    std::vector<Piece>::const_iterator PieceAt(std::uint64_t at) const;
    HexDumpChunk ChunkOf(std::vector<Piece>::const_iterator piece) const;
    // Where the piece before `piece` ended: its beginning.
    std::uint64_t ByteBegin(std::vector<Piece>::const_iterator piece) const;
    std::uint64_t CharBegin(std::vector<Piece>::const_iterator piece) const;

    std::size_t m_nBudgetChars;
    // Held by readers while they read, and by the appending thread while it changes the text.
    mutable std::mutex m_mutex;
    // The bytes of the pieces from m_nDroppedBytes on, back to back from m_pData + m_nFront
    // (less than a page: the pages before it were given back when their bytes were dropped).
    std::uint8_t* m_pData = nullptr;
    std::size_t m_nCapacity = 0;
    std::size_t m_nFront = 0;
    std::uint64_t m_nBytesAdded = 0;
    std::uint64_t m_nDroppedBytes = 0;
    // The pieces not yet dropped whole; the first may have lost its front.
    std::vector<Piece> m_pieces;
    TextFacts m_facts;
    std::atomic<std::uint64_t> m_nAppended{0};
    std::atomic<std::uint64_t> m_nDropped{0};
};

}  // namespace korvanel
