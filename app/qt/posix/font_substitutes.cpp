/*
 * Has Qt fall back to IPAPGothic when either Gothic face is not installed.
 */
#include "app/qt/appearance.h"

namespace vantorel::app {

void InstallFontSubstitutes() {
    QFont::insertSubstitution(kPGothic, QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(kUiGothic, QStringLiteral("IPAPGothic"));
}

}  // namespace vantorel::app
