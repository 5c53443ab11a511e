#pragma once

#include "net/https_client.h"

#include <QByteArray>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Points the start-up update check at a closed loopback port, so a window
// built in a test settles at once without reaching any other address.
inline HttpsClientOptions offline_update_options()
{
    HttpsClientOptions options;
    options.connect_to_host = QStringLiteral("127.0.0.1");
    options.connect_to_port = 1;
    return options;
}

// Gives the settings store a folder of its own for as long as it lives, so a
// test case starts from an empty history and never touches the user's.
class TemporarySettingsStore
{
public:
    TemporarySettingsStore()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    }
    bool is_valid() const { return folder.isValid(); }
    QString file_path(const QString &name) const { return folder.filePath(name); }
    QString path() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

// A test class whose every case starts from a settings store of its own in a
// temporary folder: nothing remembered, nothing of the user's touched. A
// class with more to set up per case calls these from its own init() and
// cleanup().
class SettingsFolderTest : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<TemporarySettingsStore> store;

protected slots:
    void init()
    {
        store = std::make_unique<TemporarySettingsStore>();
        QVERIFY(store->is_valid());
    }
    void cleanup() { store.reset(); }
};

// Every byte array a spy recorded as its first argument, in order.
inline QByteArray joined_bytes(const QSignalSpy &spy)
{
    QByteArray bytes;
    for (const QList<QVariant> &call : spy)
        bytes += call.at(0).toByteArray();
    return bytes;
}
