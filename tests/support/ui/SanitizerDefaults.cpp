// SPDX-License-Identifier: MIT
// Defaults for the sanitizers in every window test.
//
// Qt is not built with the thread sanitizer: its mutexes and wait conditions, the queue of
// posted events and its thread pool synchronise in ways that the sanitizer cannot see, so the
// memory calls made from inside Qt's libraries look like races among Qt's own threads. The
// same holds for GLib, whose main loop and allocator Qt's event dispatcher uses. Those calls
// are left out of the race checks. Korvanel's code is checked in full: the window
// operations hand their data over through a std::mutex of their own, not through Qt.

extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
