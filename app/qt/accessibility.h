// What a screen reader hears of the window and what the keyboard can do in it.
// The names, buddies, hints and tab stops are in the layout (main_form.ui);
// this adds what the layout cannot say.
#pragma once

class QWidget;

namespace vantorel::app {

// Each list and bar is named by its strip's label, each bar tells its value and
// range and is tied to the readout beside it, and Return or Enter presses a
// button that has the keyboard focus (Space does already). Call once, after the
// window's controls exist.
void MakeAccessible(QWidget& window);

}  // namespace vantorel::app
