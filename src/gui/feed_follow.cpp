/*
 * Turns the store's stream of row changes into one reload per burst, and lets a list survive such
 * a reload with its selection, current line and scroll position. The feed's handler filters and
 * collects; a zero-interval timer then hands the collected changes to the caller's function.
 */
#include "gui/feed_follow.h"

#include <QListWidget>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace zorvik::gui {

void follow_feed(QObject* owner, const Store& store, std::initializer_list<Collection> collections,
                 std::function<void(const RecordChanges&)> act)
{
    if (!store.changes || !owner)
        return;
    // Shared by the two handlers below, which outlive this call; the collections are copied into a
    // vector because an initializer list's elements do not last beyond it.
    struct Pending {
        std::vector<Collection> wanted;
        RecordChanges changes;
        std::function<void(const RecordChanges&)> act;
    };
    auto pending = std::make_shared<Pending>(Pending{collections, {}, std::move(act)});
    // A burst of notices (a download merging many rows) makes one reload.
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, owner, [pending] {
        // Swapped out before the call, so changes that arrive while `act` runs start a batch of
        // their own.
        RecordChanges c;
        c.swap(pending->changes);
        pending->act(c);
    });
    QObject::connect(store.changes.get(), &ChangeFeed::changed, owner, [pending, timer](const RecordChanges& changes) {
        for (const RecordChange& c : changes)
            if (std::find(pending->wanted.begin(), pending->wanted.end(), c.collection) != pending->wanted.end())
                pending->changes.push_back(c);
        if (!pending->changes.empty() && !timer->isActive())
            timer->start();
    });
}

void reload_keeping_place(QListWidget* list, const std::function<QString(const QString&)>& key_of,
                          const std::function<void()>& reload)
{
    // Keys are kept rather than items, since the reload may delete the items. A key that is gone
    // afterwards is simply not selected again.
    QSet<QString> selected;
    for (const QListWidgetItem* item : list->selectedItems())
        selected.insert(key_of(item->text()));
    QString current;
    if (const QListWidgetItem* item = list->currentItem())
        current = key_of(item->text());
    const int scroll = list->verticalScrollBar()->value();
    reload();
    const QSignalBlocker quiet(list);
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QString key = key_of(item->text());
        if (!current.isNull() && key == current)
            list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        if (selected.contains(key))
            item->setSelected(true);
    }
    // Comes last, because making an item current can itself scroll the list; a value past the new
    // end is cut to the scroll bar's range.
    list->verticalScrollBar()->setValue(scroll);
}

} // namespace zorvik::gui
