#include "app/qt/appearance.h"

namespace vantorel::app {

// Every Japanese Windows has both faces: the window uses them as they are.
void InstallFontSubstitutes() {}

}  // namespace vantorel::app
