// What a screen reader hears of the window and what the keyboard can do in it.
// The names, buddies, hints and tab stops are in the layout (main_form.ui);
// this adds what the layout cannot say.
#pragma once

#include <QString>

class QWidget;

namespace vantorel::app {

// Each list is named after the system's convention (below) and each bar by its
// strip's label; each bar tells its value and range and is tied to the readout
// beside it, and Return or Enter presses a button that has the keyboard focus
// (Space does already). Call once, after the window's controls exist.
void MakeAccessible(QWidget& window);

// The name a screen reader hears for a list showing `entry` beside `label`. On
// Linux it is the entry: the bridge to the screen readers passes no value of a
// list on, and the label reaches them through the labelled-by relation. On
// Windows it is the label, and the entry is the list's value. Defined per
// system (posix/, win32/).
QString ListAccessibleName(const QString& entry, const QString& label);

}  // namespace vantorel::app
