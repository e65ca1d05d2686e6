#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

namespace quarvel {

// The application's in-memory copy of its persistent Qt settings. Reads and writes touch memory
// only; the settings file is read by load() and written by sync(), which writes just the keys
// set or removed since the last sync. A key that still equals the default its caller passes is
// never written into a file that lacks it, so the file holds only what the user changed.
//
// Owned by the application base; used on the GUI thread only, without a lock.
class SettingsStore {
public:
    // The group prefix followed by key, with one trailing "/" dropped.
    QString fullKey(const QString& key) const;

    // The stored value of the key, or default_value when it is not stored.
    QVariant value(const QString& key, const QVariant& default_value = QVariant()) const;

    // Stores value unless it equals what is stored, or nothing is stored and it equals
    // default_value. An invalid default_value therefore always stores an absent key.
    void setValue(const QString& key, const QVariant& value, const QVariant& default_value);

    // True when the key itself or any key below it is stored.
    bool contains(const QString& key) const;

    // Erases the key and every key below it; the next sync removes them from the file.
    void remove(const QString& key);

    // Groups do not nest: a second beginGroup replaces the first prefix.
    void beginGroup(const QString& prefix);
    void endGroup();
    const QString& group() const { return group_; }

    // Merges the persistent settings into memory; a key read from the file drops its pending
    // change or removal.
    void load();
    // Writes the pending removals, then the pending changes, to the persistent settings.
    void sync();
    // Forgets every stored key; the next sync removes them all from the file.
    void clear();

private:
    QHash<QString, QVariant> values_;
    QSet<QString> changed_;
    QSet<QString> removed_;
    QString group_;
};

}  // namespace quarvel
