// SPDX-License-Identifier: MIT
#include "TextSearch.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "ResponseText.h"

namespace korvanel {

namespace {

// The last match of `needle` in `data`, or nothing.
const std::uint8_t* LastMatch(const std::uint8_t* data, std::size_t length,
                              std::string_view needle) {
    const std::uint8_t* last = nullptr;
    const std::uint8_t* at = data;
    const std::uint8_t* end = data + length;
    while (at < end) {
        const void* found =
            memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
        if (found == nullptr) {
            break;
        }
        last = static_cast<const std::uint8_t*>(found);
        // Steps one byte past the match's start, not its end, so overlapping matches count: "aa"
        // in "aaa" is last found at 1.
        at = last + 1;
    }
    return last;
}

}  // namespace

// Searches [lo, hi) slice by slice and returns the match's position in the same count as `lo` and
// `hi`. A cancelled search returns nothing, just as one without a match.
std::optional<std::uint64_t> FindInResponse(const ResponseText& text, std::string_view needle,
                                            std::uint64_t lo, std::uint64_t hi, bool forward,
                                            const std::atomic<bool>& cancel) {
    const std::uint64_t n = needle.size();
    if (n == 0 || hi < lo || hi - lo < n) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> slice(
        static_cast<std::size_t>(std::min<std::uint64_t>(hi - lo, kSearchSliceBytes + n - 1)));
    if (forward) {
        std::uint64_t at = lo;
        while (at + n <= hi && !cancel.load(std::memory_order_relaxed)) {
            // Reads n - 1 bytes beyond the step, so that a match starting at the slice's last step
            // position is still whole in it.
            const std::uint64_t end = std::min(hi, at + kSearchSliceBytes + n - 1);
            if (!text.CopyBytes(at, end, slice.data())) {
                // Dropped meanwhile: on from the oldest byte still held.
                const std::uint64_t held = text.HeldBytesNow().begin;
                // If nothing past `at` was dropped, a retry would fail the same way and loop
                // forever.
                if (held <= at) {
                    return std::nullopt;
                }
                at = held;
                continue;
            }
            const void* found = memmem(slice.data(), static_cast<std::size_t>(end - at),
                                       needle.data(), needle.size());
            if (found != nullptr) {
                return at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) -
                                                       slice.data());
            }
            at += kSearchSliceBytes;
        }
        return std::nullopt;
    }
    std::uint64_t end = hi;
    while (end >= lo + n && !cancel.load(std::memory_order_relaxed)) {
        std::uint64_t begin = end - std::min<std::uint64_t>(end - lo, kSearchSliceBytes + n - 1);
        if (!text.CopyBytes(begin, end, slice.data())) {
            const std::uint64_t held = text.HeldBytesNow().begin;
            // Gives up when the drop does not explain the failed copy, or when what is left before
            // `end` is shorter than the needle.
            if (held <= begin || held + n > end) {
                return std::nullopt;
            }
            begin = held;
            if (!text.CopyBytes(begin, end, slice.data())) {
                return std::nullopt;
            }
            // Nothing older than `held` can be read any more, so raising `lo` makes this the last
            // slice.
            lo = std::max(lo, held);
        }
        if (const std::uint8_t* found =
                LastMatch(slice.data(), static_cast<std::size_t>(end - begin), needle)) {
            return begin + static_cast<std::uint64_t>(found - slice.data());
        }
        if (begin == lo) {
            break;
        }
        // Keeps n - 1 bytes of overlap with the slice just searched. With n = 3 and begin = 100
        // the next end is 102, so a match at 99 to 101 is still found.
        end = begin + n - 1;
    }
    return std::nullopt;
}

}  // namespace korvanel
