/*
 * Builds a small fixed stack of centred labels above a Close button and shows it as a child
 * window. The constructor does all the work, and show_about_window only creates and displays the
 * result without waiting for it to close.
 */
#include "gui/about_window.h"

#include "core/version.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

AboutWindow::AboutWindow(QWidget* parent, const Services& services)
    : ChildWindow(parent, services,
                  {QStringLiteral("aboutWindow"), QStringLiteral("About"), QSize(420, 260), QStringLiteral("white")})
{
    auto* v = new QVBoxLayout(this);
    v->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    const QPixmap pm = load_logo(140, 50);
    // A logo that cannot be loaded gives a null pixmap; the label is then left out and the title
    // moves up.
    if (!pm.isNull()) {
        auto* img = new QLabel(this);
        img->setObjectName(QStringLiteral("aboutLogo"));
        img->setPixmap(pm);
        v->addWidget(img, 0, Qt::AlignHCenter);
    }
    auto* title = new QLabel(QStringLiteral("Zorvik Production Management"), this);
    title->setObjectName(QStringLiteral("aboutTitle"));
    QFont f = title->font();
    f.setBold(true);
    // Sized relative to the default font, so a 9 point default gives a 12 point title.
    f.setPointSize(f.pointSize() + 3);
    title->setFont(f);
    v->addWidget(title, 0, Qt::AlignHCenter);
    auto* line = new QLabel(QStringLiteral("Exclusive for Larko Footwear"), this);
    line->setObjectName(QStringLiteral("aboutLine"));
    v->addWidget(line, 0, Qt::AlignHCenter);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(QLatin1String(kVersion)), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    v->addWidget(version, 0, Qt::AlignHCenter);
    // The stretch takes the spare height and so keeps the button at the bottom edge.
    v->addStretch(1);
    auto* close = make_button(this, QStringLiteral("Close"), QStringLiteral("aboutCloseButton"), "#546e7a");
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    v->addWidget(close, 0, Qt::AlignHCenter);
}

QWidget* show_about_window(QWidget* parent, const Services& services)
{
    auto* w = new AboutWindow(parent, services);
    w->show();
    return w;
}

} // namespace zorvik::gui
