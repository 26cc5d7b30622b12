#include "gui/child_window.h"

#include "core/paths.h"
#include "gui/qt_text.h"
#include "gui/window_icon.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QObject>
#include <QPushButton>
#include <QWidget>

namespace zorvik::gui {

QWidget* make_child_window(QWidget* parent, const ChildWindowSpec& spec)
{
    auto* w = new QWidget(parent, Qt::Window);
    w->setObjectName(spec.object_name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(spec.title);
    if (spec.size.isValid())
        w->resize(spec.size);
    if (spec.minimum.isValid())
        w->setMinimumSize(spec.minimum);
    if (!spec.background.isEmpty()) {
        w->setAutoFillBackground(true);
        w->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; }")
                             .arg(spec.object_name, spec.background));
    }
    set_window_icon(w);
    return w;
}

QPushButton* make_button(QWidget* parent, const QString& text, const QString& object_name,
                         const char* colour)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(object_name);
    b->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; "
                                    "padding: 4px 10px; border-radius: 3px; }")
                         .arg(QLatin1String(colour)));
    return b;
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
