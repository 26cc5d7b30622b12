#pragma once
// Windows that follow the store's feed of changed rows (core/record_changes.h):
// the notices naming a window's collections, gathered while the event loop
// is busy and handed over once, and a list's place kept across a reload.
#include "core/record_changes.h"
#include "core/store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <vector>

class QAbstractItemView;
class QListWidget;
class QObject;

namespace zorvik::gui {

// Calls `act` with the notices of the feed that name one of `collections`,
// on `owner`'s thread, at most once per turn of the event loop; nothing
// when the store has no feed. Ends with `owner`.
void follow_feed(QObject* owner, const Store& store, std::initializer_list<Collection> collections,
                 std::function<void(const RecordChanges&)> act);

// Reloads a list with `reload` and then selects again the lines whose key
// (`key_of` a line's text) was selected, and scrolls back to where it was.
void reload_keeping_place(QListWidget* list, const std::function<QString(const QString&)>& key_of,
                          const std::function<void()>& reload);

} // namespace zorvik::gui
