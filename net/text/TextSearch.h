// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "TextDecoder.h"

namespace korvanel {

class ResponseText;

// Where `needle` is among the received bytes of `text`: of the matches that lie wholly within
// [lo, hi) (bytes counted from the reply's first), the first one (`forward`) or the last one.
// With `characters` (not kAuto), a match begins and ends where characters of that set begin
// (CharacterStarts, over the bytes held when its slice was read), so that no match shows part
// of a character; without it, a match may begin at any byte. The text is read a slice at a
// time, each slice copied under the text's lock, so that the worker appending meanwhile never
// waits long; bytes dropped meanwhile are passed over. Gives up, finding nothing, as soon as
// `cancel` is set. An empty needle is found nowhere.
std::optional<std::uint64_t> FindInResponse(const ResponseText& text, std::string_view needle,
                                            std::uint64_t lo, std::uint64_t hi, bool forward,
                                            const std::atomic<bool>& cancel,
                                            std::optional<TextCharset> characters = std::nullopt);

// The bytes read under the lock at a time.
inline constexpr std::size_t kSearchSliceBytes = std::size_t{1} << 20;

}  // namespace korvanel
