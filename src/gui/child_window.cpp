#include "gui/child_window.h"

#include "core/paths.h"
#include "gui/qt_text.h"
#include "gui/window_icon.h"

#include <QColor>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QObject>
#include <QPushButton>
#include <QWidget>

namespace zorvik::gui {

QWidget* make_child_window(QWidget* parent, const ChildWindowLook& look)
{
    auto* w = new QWidget(parent, Qt::Window);
    w->setObjectName(look.object_name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(look.title);
    if (look.size.isValid())
        w->resize(look.size);
    if (look.minimum.isValid())
        w->setMinimumSize(look.minimum);
    if (!look.background.isEmpty()) {
        w->setAutoFillBackground(true);
        w->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; }")
                             .arg(look.object_name, look.background));
    }
    set_window_icon(w);
    return w;
}

QPushButton* make_button(QWidget* parent, const QString& text, const QString& object_name,
                         const char* colour)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(object_name);
    b->setStyleSheet(coloured_button_style(QLatin1String(colour), QStringLiteral("4px 10px")));
    return b;
}

QString coloured_button_style(const QString& colour, const QString& padding)
{
    // Without a border of its own the platform style paints its bevel and a
    // light gradient over the colour; with one the colour is painted as given.
    return QStringLiteral("QPushButton { color: white; background-color: %1; border: 1px solid %1; "
                          "border-radius: 3px; padding: %2; }"
                          "QPushButton:pressed { background-color: %3; border-color: %3; }"
                          "QPushButton:disabled { color: #e0e0e0; }")
        .arg(colour, padding, QColor(colour).darker(120).name());
}

void add_logo(QWidget* parent, QLayout* layout, const QPixmap& logo)
{
    if (logo.isNull())
        return;
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("logoLabel"));
    label->setPixmap(logo);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

QPixmap load_logo(int w, int h)
{
    const QString in_app = qs(path_text(app_folder() / "logo.png"));
    for (const QString& file : {QStringLiteral("logo.png"), in_app}) {
        if (!QFileInfo::exists(file))
            continue;
        QPixmap pm(file);
        if (!pm.isNull())
            return pm.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

void refresh_when_closed(QWidget* window, std::function<void()> refresh)
{
    if (!window || !refresh)
        return;
    QObject::connect(window, &QObject::destroyed, [refresh = std::move(refresh)] { refresh(); });
}

} // namespace zorvik::gui
