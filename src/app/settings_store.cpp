#include "app/settings_store.h"

#include <QSettings>

#include <iostream>
#include <memory>

namespace quarvel {

namespace {

// The user-scope file of the organisation and application names set at start-up. Fallbacks are
// off so that no organisation-wide or system-wide file is ever read or written.
std::unique_ptr<QSettings> openPersistent() {
    auto settings = std::make_unique<QSettings>();
    settings->setFallbacksEnabled(false);
    return settings;
}

bool isAtOrBelow(const QString& key, const QString& full, const QString& prefix) {
    return key == full || key.startsWith(prefix, Qt::CaseSensitive);
}

}  // namespace

QString SettingsStore::fullKey(const QString& key) const {
    QString full = group_ + key;
    if (full.endsWith(QLatin1Char('/'))) full.chop(1);
    return full;
}

QVariant SettingsStore::value(const QString& key, const QVariant& default_value) const {
    auto it = values_.constFind(fullKey(key));
    if (it == values_.constEnd()) return default_value;
    return it.value();
}

void SettingsStore::setValue(const QString& key,
                             const QVariant& value,
                             const QVariant& default_value) {
    const QString full = fullKey(key);
    auto it = values_.find(full);
    if (it != values_.end()) {
        if (it.value() == value) return;
        it.value() = value;
    } else {
        if (value == default_value) return;
        values_.insert(full, value);
    }
    changed_.insert(full);
    removed_.remove(full);
}

bool SettingsStore::contains(const QString& key) const {
    const QString full = fullKey(key);
    if (values_.contains(full)) return true;
    const QString prefix = full + QLatin1Char('/');
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it) {
        if (it.key().startsWith(prefix, Qt::CaseSensitive)) return true;
    }
    return false;
}

void SettingsStore::remove(const QString& key) {
    const QString full = fullKey(key);
    const QString prefix = full + QLatin1Char('/');
    for (auto it = values_.begin(); it != values_.end();) {
        if (isAtOrBelow(it.key(), full, prefix)) {
            changed_.remove(it.key());
            it = values_.erase(it);
        } else {
            ++it;
        }
    }
    // The file removes a key together with everything below it, so marking the key suffices.
    removed_.insert(full);
}

void SettingsStore::beginGroup(const QString& prefix) {
    group_ = prefix;
    if (!group_.isEmpty() && !group_.endsWith(QLatin1Char('/'))) group_ += QLatin1Char('/');
}

void SettingsStore::endGroup() {
    group_.clear();
}

void SettingsStore::load() {
    auto settings = openPersistent();
    const QStringList keys = settings->allKeys();
    for (const QString& key : keys) {
        values_.insert(key, settings->value(key, QVariant()));
        changed_.remove(key);
        removed_.remove(key);
    }
}

void SettingsStore::sync() {
    {
        auto settings = openPersistent();
        // Removals first: a key removed and then set again before this sync ends up written.
        for (const QString& key : qAsConst(removed_)) settings->remove(key);
        for (const QString& key : qAsConst(changed_)) {
            auto it = values_.constFind(key);
            if (it != values_.constEnd()) settings->setValue(key, it.value());
        }
        settings->sync();
        // The marks are cleared either way: the values stay in memory for this run, and the
        // user learns why they will be missing from the next.
        if (settings->status() != QSettings::NoError) {
            std::cerr << "Can't write settings file: " << settings->fileName().toStdString()
                      << std::endl;
        }
    }
    changed_.clear();
    removed_.clear();
}

void SettingsStore::clear() {
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it) removed_.insert(it.key());
    changed_.clear();
    values_.clear();
}

}  // namespace quarvel
