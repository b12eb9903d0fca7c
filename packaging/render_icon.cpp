// Draws the application icon at one of the sizes a desktop's icon theme asks
// for, from the window's own 32 x 32 picture:
//   vantorel-render-icon SIZE OUTPUT.png
// The picture is pixel art: it grows by whole pixels, so its edges stay sharp,
// and shrinks smoothly; a size that is no multiple of 32 is first grown past it
// by whole pixels and then shrunk smoothly.
#include <QImage>
#include <QString>
#include <iostream>

#include "app/pictures/icon.xpm"

namespace {

QImage IconAt(int size) {
    const QImage picture = QImage(icon_xpm).convertToFormat(QImage::Format_ARGB32);
    const int base = picture.width();
    if (size % base == 0) {
        return picture.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    const int grown = base * (size / base + 1) * 2;
    return picture.scaled(grown, grown, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: vantorel-render-icon SIZE OUTPUT.png\n";
        return 2;
    }
    bool isNumber = false;
    const int size = QString::fromLocal8Bit(argv[1]).toInt(&isNumber);
    if (!isNumber || size < 8 || size > 1024) {
        std::cerr << "vantorel-render-icon: size " << argv[1] << " is not 8 to 1024\n";
        return 2;
    }
    if (!IconAt(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::cerr << "vantorel-render-icon: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
