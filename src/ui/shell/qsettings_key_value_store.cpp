/*
 * Keeps settings in QSettings, converting each KeyValue to a QVariant on the way in and back by
 * its stored type on the way out. One mutex guards every use of the QSettings object after
 * construction. Writes and removals are announced after the lock is released.
 */
#include "ui/shell/qsettings_key_value_store.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace orvane {
namespace {

QString qkey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

QVariant toVariant(const KeyValue& value) {
    struct Visitor {
        QVariant operator()(bool v) const { return QVariant(v); }
        // std::int64_t is long on some platforms, which QVariant has no constructor for, hence the
        // cast.
        QVariant operator()(std::int64_t v) const { return QVariant(static_cast<qlonglong>(v)); }
        QVariant operator()(double v) const { return QVariant(v); }
        QVariant operator()(const std::string& v) const { return QVariant(QString::fromStdString(v)); }
        QVariant operator()(const Bytes& v) const {
            // The size is passed along, so zero bytes inside the data are kept.
            return QVariant(QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size())));
        }
        QVariant operator()(const std::vector<std::string>& v) const {
            QStringList list;
            for (const auto& s : v) list << QString::fromStdString(s);
            return QVariant(list);
        }
    };
    return std::visit(Visitor{}, value);
}

std::optional<KeyValue> fromVariant(const QVariant& v) {
    // An invalid variant is what QSettings returns for a key that is not set.
    if (!v.isValid()) return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Bool: return KeyValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return KeyValue(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return KeyValue(v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return KeyValue(Bytes(b.begin(), b.end()));
    }
    case QMetaType::QStringList: {
        std::vector<std::string> list;
        for (const QString& s : v.toStringList()) list.push_back(s.toStdString());
        return KeyValue(std::move(list));
    }
    // Other types become text. Bools and numbers read back from an INI file also land here, since
    // that format keeps them as plain text.
    default: return KeyValue(v.toString().toStdString());
    }
}

}  // namespace

QSettingsKeyValueStore::QSettingsKeyValueStore() : settings_(std::make_unique<QSettings>("Orvane", "Orvane")) {}

QSettingsKeyValueStore::QSettingsKeyValueStore(const std::string& iniPath)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(iniPath), QSettings::IniFormat)) {}

// Defined here because QSettings is only forward-declared in the header, and unique_ptr needs the
// full type to delete it.
QSettingsKeyValueStore::~QSettingsKeyValueStore() = default;

std::optional<KeyValue> QSettingsKeyValueStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return fromVariant(settings_->value(qkey(key)));
}

void QSettingsKeyValueStore::setValue(std::string_view key, KeyValue value) {
    {
        std::lock_guard lock(mutex_);
        settings_->setValue(qkey(key), toVariant(value));
    }
    // Announced outside the lock: the mutex is not recursive, so a listener reading the store on
    // this thread would otherwise block itself.
    announce(key);
}

void QSettingsKeyValueStore::removeValue(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        // QSettings also removes the keys below this one, such as "a/b" with "a".
        settings_->remove(qkey(key));
    }
    announce(key);
}

std::vector<std::string> QSettingsKeyValueStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const QString& k : settings_->allKeys()) out.push_back(k.toStdString());
    return out;
}

void QSettingsKeyValueStore::syncNow() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

}  // namespace orvane
