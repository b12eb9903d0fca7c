#include "app/qt/accessibility.h"

namespace vantorel::app {

// Windows' screen readers say a list's name and then its value, the entry.
QString ListAccessibleName(const QString& /*entry*/, const QString& label) {
    return label;
}

}  // namespace vantorel::app
