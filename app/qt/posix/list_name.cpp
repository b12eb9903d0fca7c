#include "app/qt/accessibility.h"

namespace vantorel::app {

// AT-SPI's screen readers read a list's name and ask its labelled-by relation
// for the label; a value of the list never reaches them.
QString ListAccessibleName(const QString& entry, const QString& /*label*/) {
    return entry;
}

}  // namespace vantorel::app
