#include "gui/child_window.h"

#include "core/paths.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"
#include "gui/window_icon.h"

#include <QAbstractItemView>
#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QObject>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace zorvik::gui {

void apply_window_look(QWidget* w, const ChildWindowLook& look)
{
    w->setObjectName(look.object_name);
    w->setWindowTitle(look.title);
    if (look.size.isValid())
        w->resize(look.size);
    if (look.minimum.isValid())
        w->setMinimumSize(look.minimum);
    if (!look.background.isEmpty()) {
        w->setAutoFillBackground(true);
        w->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: %2; }").arg(look.object_name, look.background));
    }
    if (look.icon_file.isEmpty()) {
        set_window_icon(w);
    } else if (QFileInfo::exists(look.icon_file)) {
        const QIcon icon(look.icon_file);
        if (!icon.isNull())
            w->setWindowIcon(icon);
    }
}

ChildWindow::ChildWindow(QWidget* parent, const Services& services, const ChildWindowLook& look)
    : QWidget(parent, Qt::Window), m_services(services)
{
    setAttribute(Qt::WA_DeleteOnClose);
    apply_window_look(this, look);
}

Ui& ChildWindow::ui() const { return m_services.ui; }

ChildDialog::ChildDialog(QWidget* parent, const Services& services, const ChildWindowLook& look)
    : QDialog(parent), m_services(services)
{
    setModal(true);
    apply_window_look(this, look);
}

Ui& ChildDialog::ui() const { return m_services.ui; }

QPushButton* make_button(QWidget* parent, const QString& text, const QString& object_name, const char* colour)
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

int field_chars(const QString& text)
{
    // A surrogate pair is one character, as the store counts UTF-8 lead bytes.
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        n += !text.at(i).isLowSurrogate();
    return n;
}

void keep_text_whole(QLineEdit* edit)
{
    if (edit)
        edit->setMaxLength(std::numeric_limits<int>::max());
}

bool refuse_overlong(Ui& ui, QWidget* over, std::initializer_list<FieldText> fields)
{
    for (const FieldText& f : fields) {
        if (field_chars(f.text) > kMaxFieldChars) {
            ui.error(over, texts::error_title(), texts::field_too_long(f.label, kMaxFieldChars));
            return true;
        }
    }
    return false;
}

bool refuse_overlong_search(Ui& ui, QWidget* over, const QString& text)
{
    if (field_chars(text) <= kMaxFieldChars)
        return false;
    ui.error(over, QStringLiteral("Search"),
             QStringLiteral("The search text is too long: at most %1 characters are searched for. "
                            "The list is unchanged.")
                 .arg(kMaxFieldChars));
    return true;
}

ElidingMenu::ElidingMenu(QWidget* parent, bool editable) : QComboBox(parent)
{
    setEditable(editable);
    if (editable) {
        // A typed article with no batch yet records a new one; nothing is inserted.
        setInsertPolicy(QComboBox::NoInsert);
        keep_text_whole(lineEdit());
    }
    // The width follows a few characters, not the longest item.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    // The plain delegate elides an item at the list's width (the menu-style
    // one of some platform styles cuts it off instead).
    setItemDelegate(new QStyledItemDelegate(this));
    view()->setTextElideMode(Qt::ElideRight);
    auto tip_rows = [this](int first, int last) {
        for (int i = first; i <= last && i < count(); ++i)
            if (itemData(i, Qt::ToolTipRole).toString() != itemText(i))
                setItemData(i, itemText(i), Qt::ToolTipRole);
    };
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [tip_rows](const QModelIndex&, int first, int last) { tip_rows(first, last); });
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [tip_rows](const QModelIndex& a, const QModelIndex& b) { tip_rows(a.row(), b.row()); });
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& text) { setToolTip(text); });
    if (editable) {
        // A chosen item shows from its start, as a plain menu shows it; typed
        // text (a modified field) keeps the cursor where the typing is.
        // (After the menu has put the item's text in, which leaves the cursor at its end.)
        QLineEdit* field = lineEdit();
        connect(this, &QComboBox::currentIndexChanged, this, [this, field] {
            QTimer::singleShot(0, this, [field] {
                if (!field->isModified())
                    field->setCursorPosition(0);
            });
        });
    }
}

void ElidingMenu::showPopup()
{
    QComboBox::showPopup();
    // Qt opens the list as wide as its longest item; keep it within the window.
    QWidget* popup = view()->window();
    const QWidget* host = window();
    if (!popup || popup == host)
        return;
    const int widest = std::max(width(), host->width());
    if (popup->width() <= widest)
        return;
    QRect r = popup->geometry();
    r.setWidth(widest);
    const int host_left = host->mapToGlobal(QPoint(0, 0)).x();
    const int host_right = host_left + host->width();
    if (r.right() > host_right)
        r.moveRight(host_right);
    if (r.left() < host_left)
        r.moveLeft(host_left);
    popup->setGeometry(r);
}

void ElidingMenu::paintEvent(QPaintEvent*)
{
    // QComboBox's own painting, with the shown text ended in "…" where the
    // field ends (the platform style would cut it off).
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
        opt.currentText = placeholderText();
    }
    if (!isEditable()) {
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

QComboBox* make_menu(QWidget* parent, const QString& object_name, bool editable)
{
    auto* m = new ElidingMenu(parent, editable);
    m->setObjectName(object_name);
    return m;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, int keep_chars)
    : QLabel(parent), m_keep_chars(keep_chars)
{
    setText(text);
}

void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int room = std::min(fontMetrics().horizontalAdvance(text()), fontMetrics().averageCharWidth() * m_keep_chars);
    return {room + m.left() + m.right(), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    // A text as wide as the label (a fraction of a pixel over) is shown whole.
    const QString shown = fontMetrics().horizontalAdvance(text()) <= r.width()
                              ? text()
                              : fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    style()->drawItemText(&p, r, QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace zorvik::gui
