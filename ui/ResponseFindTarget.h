// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "TextDecoder.h"

namespace korvanel {
class ResponseText;
}

// What the find bar needs of the view it searches, and all it knows of it: the bytes held, how
// what is typed is read, the selection as bytes, and showing what was found. Every position is a
// byte of the reply, counted from its first byte.
class ResponseFindTarget {
public:
    // How what is typed is read: hex pairs found anywhere in the bytes, or a text written in the
    // character set shown and found where it stands as whole characters of that set.
    enum class FindKind { kHexPairs, kText };

    virtual FindKind Kind() const = 0;
    // The character set the text is read in now (what a kText search writes the text typed in).
    virtual korvanel::TextCharset ShownCharset() const = 0;
    // The text searched, and the bytes [ByteBegin(), ByteEnd()) of it that are shown.
    virtual std::shared_ptr<const korvanel::ResponseText> Source() const = 0;
    virtual std::uint64_t ByteBegin() const = 0;
    virtual std::uint64_t ByteEnd() const = 0;
    // The selection as bytes: [begin, end).
    virtual std::pair<std::uint64_t, std::uint64_t> SelectedBytes() const = 0;
    // Selects the bytes [byteBegin, byteEnd) and scrolls to them: what was found.
    virtual void ShowFound(std::uint64_t byteBegin, std::uint64_t byteEnd) = 0;
    // Hides the bar; the focus, if it was in the bar, comes back to the view.
    virtual void CloseFindBar() = 0;

protected:
    ~ResponseFindTarget() = default;
};
