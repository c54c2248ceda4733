// Parts of native controls that the GTK theme would draw in its own colours
// (light ones, under a theme without a dark variant) and that dark mode draws
// through the theme services instead, as the dark painters paint them: the
// background of tool-bar buttons (normal, hot, pressed, checked, disabled),
// the frame of group boxes, and the check mark of checked menu items. The
// style sheet installed with them takes GTK's own drawing of these parts
// away; the text, images and children stay GTK's.
#pragma once

#include <cstdint>

#include "widgets/themes.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TControl;

// The tool-bar button state (TS_...) of a button in GTK's state flags.
int32_t DarkToolButtonState(bool Hot, bool Pressed, bool Checked, bool Disabled);

// Part of the creation hook: in dark mode, a tool-bar button's or group
// box's widget gets its part drawn through the theme services, and menus
// made from then on get their check marks drawn that way. Nothing in light
// mode or for other controls.
void ConnectDarkParts(const TControl& Control, GtkWidget* Widget);

}  // namespace widgets
