#pragma once
// The wait cursor while a window waits (boundedly) for the Realtime Database.
#include <QApplication>
#include <QCursor>

namespace zorvik::gui {

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace zorvik::gui
