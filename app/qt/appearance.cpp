/*
 * Builds the fonts, field colours and pictures that the window's controls use, from compiled-in
 * XPM arrays and two fixed colours. Nothing is cached: each call makes a new object. The pictures
 * are QPixmaps, so the QApplication must exist first.
 */
#include "app/qt/appearance.h"

#include <QBitmap>
#include <QImage>
#include <QPalette>
#include <QWidget>

// The pictures are XPM files, which are C arrays.
#include "app/pictures/exit.xpm"
#include "app/pictures/icon.xpm"
#include "app/pictures/read.xpm"
#include "app/pictures/reset.xpm"
#include "app/pictures/write.xpm"

namespace vantorel::app {
namespace {

const QColor kNavy(0, 0, 128);
const QColor kLime(0, 255, 0);

QPixmap WithBottomLeftTransparent(const char* const xpm[]) {
    QPixmap pixmap(xpm);
    const QImage image = pixmap.toImage();
    // Rows count from the top, so in a 16-row picture this reads y = 15.
    const QColor key = image.pixelColor(0, image.height() - 1);
    // Every pixel of the key colour turns transparent, including those inside the drawing.
    pixmap.setMask(pixmap.createMaskFromColor(key, Qt::MaskInColor));
    return pixmap;
}

}  // namespace

QFont PixelFont(const QString& face, int pixelHeight, bool bold) {
    QFont font(face);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

void PaintAsField(QWidget& widget) {
    QPalette palette = widget.palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        // Without a colour group, setColor covers active, inactive and disabled alike, so the
        // field keeps its colours in each state.
        palette.setColor(role, kNavy);
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, kLime);
    }
    widget.setPalette(palette);
}

QPixmap ButtonPicture(Picture picture) {
    switch (picture) {
        case Picture::Write:
            return WithBottomLeftTransparent(write_xpm);
        case Picture::Read:
            return WithBottomLeftTransparent(read_xpm);
        case Picture::Reset:
            return WithBottomLeftTransparent(reset_xpm);
        case Picture::Exit:
            return WithBottomLeftTransparent(exit_xpm);
    }
    // Reached only by a value outside the enumerators; gives a null pixmap.
    return {};
}

QIcon ApplicationIcon() {
    return QIcon(QPixmap(icon_xpm));
}

}  // namespace vantorel::app
