// Running the message loop until something has happened on screen: what the
// screenshot modes of the tools and the tests of real windows wait for.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace widgets {

// Runs the message loop until Done() holds, or until TimeoutMs have passed
// (a guard against a hang, not a wait: the loop blocks until an event
// comes). True when Done() holds.
bool RunUntil(const std::function<bool()>& Done, unsigned TimeoutMs = 30000);

// Draws the top-level window of Widget once more and returns when that frame
// is out and the display has it; false when it did not come in time.
bool WaitForFrame(GtkWidget* Widget);

// Saves the pixels of Widget's top-level window as a PNG file at Path; with
// FromScreen the screen's pixels over the window are taken, so that pop-ups
// standing over it (a menu, a tooltip) are in the picture. The error, or
// nothing.
std::string SaveWindowPng(GtkWidget* Widget, const std::string& Path, bool FromScreen = false);

}  // namespace widgets
