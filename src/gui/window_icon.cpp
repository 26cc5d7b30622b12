#include "gui/window_icon.h"

#include "core/paths.h"
#include "gui/qt_text.h"

#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace zorvik::gui {
namespace {

QString in_app_folder(const char* name) { return qs(path_text(app_folder() / name)); }

// An icon file counts only when it exists and yields at least one image.
bool try_icon(QWidget* w, const QString& file)
{
    if (!QFileInfo::exists(file))
        return false;
    QIcon icon(file);
    if (icon.isNull() || icon.availableSizes().isEmpty())
        return false;
    w->setWindowIcon(icon);
    return true;
}

} // namespace

void set_window_icon(QWidget* window)
{
    if (!window)
        return;
    if (try_icon(window, QStringLiteral("icon.ico")) || try_icon(window, QStringLiteral("logo.ico")) ||
        try_icon(window, in_app_folder("icon.ico")) || try_icon(window, in_app_folder("logo.ico")))
        return;
    for (const QString& png : {in_app_folder("logo.png"), QStringLiteral("logo.png")}) {
        if (QFileInfo::exists(png)) {
            // The first existing image is the last source tried, whether it loads or not.
            QPixmap pm(png);
            if (!pm.isNull())
                window->setWindowIcon(QIcon(pm));
            return;
        }
    }
}

} // namespace zorvik::gui
