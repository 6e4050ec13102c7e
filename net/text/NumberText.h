// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace korvanel {

// Reads a leading signed decimal integer the way wcstol does with base 10 on a 32-bit long:
// white space is skipped, then an optional sign and the digits up to the first other
// character; no digits give 0, and a value out of range is held at the nearer 32-bit limit.
std::int32_t ReadDecimal(std::u16string_view text);

// A port typed as text: the low 16 bits of ReadDecimal ("65616" gives 80, "-1" 65535).
std::uint16_t ReadPort(std::u16string_view text);

}  // namespace korvanel
