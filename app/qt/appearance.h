// The window's fonts, colours and pictures.
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

namespace vantorel::app {

inline const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kUiGothic = QStringLiteral("MS UI Gothic");

// Makes the two Windows faces available: on Windows they are the system's
// own; elsewhere they map to IPAPGothic (as wide as the proportional one),
// without which Qt would pick a fixed-width face. Defined per system
// (posix/, win32/).
void InstallFontSubstitutes();

// A face at a character height in pixels.
QFont PixelFont(const QString& face, int pixelHeight, bool bold);

// Navy field and bold lime text: the lists and the readouts.
void PaintAsField(QWidget& widget);

enum class Picture { Write, Read, Reset, Exit };
// A 24 x 16 button picture; the colour of its bottom-left pixel is transparent.
QPixmap ButtonPicture(Picture picture);
// The 32 x 32 application icon, transparent outside its round shape.
QIcon ApplicationIcon();

}  // namespace vantorel::app
