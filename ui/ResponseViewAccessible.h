// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

class ResponseView;

// Makes every response view offer its text to assistive technology through Qt's accessible
// text interface (text by offsets, lines, caret, selection). Installed once, by the first view.
void InstallResponseViewAccessibility();

// Tells assistive technology that the view's text changed: `removed` characters went and
// `added` came at `position` (offsets into the text as the view now shows it). A change too
// large to read out is announced without its text.
void NotifyResponseViewTextChanged(ResponseView& view, std::uint64_t position,
                                   std::uint64_t removed, std::uint64_t added);
// Tells it that the caret or the selection moved.
void NotifyResponseViewSelectionChanged(ResponseView& view);
