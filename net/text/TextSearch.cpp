// SPDX-License-Identifier: MIT
#include "TextSearch.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "ResponseText.h"

namespace korvanel {

namespace {

// Held bytes [from, to), copied under the text's lock with up to `behind` held bytes before
// them and up to `ahead` after them, so that where characters begin can be told at `from` and
// at `to`.
struct Slice {
    std::vector<std::uint8_t> data;
    ByteWindow window;
};

// False, copying nothing, when `from` is no longer held.
bool CopySlice(const ResponseText& text, std::uint64_t from, std::uint64_t to, std::uint64_t behind,
               std::uint64_t ahead, Slice& slice) {
    const ResponseText::Held held = text.HeldBytesNow();
    const std::uint64_t begin = std::max(held.begin, from > behind ? from - behind : 0);
    const std::uint64_t end = std::max(to, std::min(held.end, to + ahead));
    if (begin > from) {
        return false;
    }
    slice.data.resize(static_cast<std::size_t>(end - begin));
    if (!text.CopyBytes(begin, end, slice.data.data())) {
        return false;
    }
    slice.window = {slice.data.data(), begin, end, held.begin, std::max(held.end, end)};
    return true;
}

// The matches of `needle` in the slice's bytes [from, to), in increasing order, each handed to
// `take` (which returns false to stop) when it begins and ends on characters.
template <typename Take>
void EachMatch(const Slice& slice, std::uint64_t from, std::uint64_t to, std::string_view needle,
               std::optional<TextCharset> characters, Take take) {
    std::optional<CharacterStarts> starts;
    std::optional<CharacterStarts> ends;
    if (characters) {
        starts.emplace(slice.window, *characters);
        ends.emplace(slice.window, *characters);
    }
    const std::uint8_t* data = slice.data.data();
    const std::uint64_t begin = slice.window.begin;
    std::uint64_t at = from;
    while (at + needle.size() <= to) {
        const void* found = memmem(data + (at - begin), static_cast<std::size_t>(to - at),
                                   needle.data(), needle.size());
        if (found == nullptr) {
            return;
        }
        const std::uint64_t match =
            begin + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - data);
        if ((!starts || (starts->At(match) && ends->At(match + needle.size()))) && !take(match)) {
            return;
        }
        at = match + 1;
    }
}

}  // namespace

std::optional<std::uint64_t> FindInResponse(const ResponseText& text, std::string_view needle,
                                            std::uint64_t lo, std::uint64_t hi, bool forward,
                                            const std::atomic<bool>& cancel,
                                            std::optional<TextCharset> characters) {
    const std::uint64_t n = needle.size();
    if (n == 0 || hi < lo || hi - lo < n) {
        return std::nullopt;
    }
    const std::uint64_t behind = characters ? kCharLookBehind : 0;
    // Whether a character begins at a match's end is told by the bytes from there on.
    const std::uint64_t ahead = characters ? 4 : 0;
    Slice slice;
    if (forward) {
        std::uint64_t at = lo;
        while (at + n <= hi && !cancel.load(std::memory_order_relaxed)) {
            const std::uint64_t end = std::min(hi, at + kSearchSliceBytes + n - 1);
            if (!CopySlice(text, at, end, behind, ahead, slice)) {
                // Dropped meanwhile: on from the oldest byte still held.
                const std::uint64_t held = text.HeldBytesNow().begin;
                if (held <= at) {
                    return std::nullopt;
                }
                at = held;
                continue;
            }
            std::optional<std::uint64_t> first;
            EachMatch(slice, at, end, needle, characters, [&first](std::uint64_t match) {
                first = match;
                return false;
            });
            if (first) {
                return first;
            }
            at += kSearchSliceBytes;
        }
        return std::nullopt;
    }
    std::uint64_t end = hi;
    while (end >= lo + n && !cancel.load(std::memory_order_relaxed)) {
        std::uint64_t begin = end - std::min<std::uint64_t>(end - lo, kSearchSliceBytes + n - 1);
        if (!CopySlice(text, begin, end, behind, ahead, slice)) {
            const std::uint64_t held = text.HeldBytesNow().begin;
            if (held <= begin || held + n > end) {
                return std::nullopt;
            }
            begin = held;
            if (!CopySlice(text, begin, end, behind, ahead, slice)) {
                return std::nullopt;
            }
            lo = std::max(lo, held);
        }
        std::optional<std::uint64_t> last;
        EachMatch(slice, begin, end, needle, characters, [&last](std::uint64_t match) {
            last = match;
            return true;
        });
        if (last) {
            return last;
        }
        if (begin == lo) {
            break;
        }
        end = begin + n - 1;
    }
    return std::nullopt;
}

}  // namespace korvanel
