#pragma once

#include "providers/provider_registry.h"
#include "storage/records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace varmel {

// The "Add Provider" sheet: a name, a kind, an address and a key, all kept
// as typed. Each opening of the sheet makes a fresh form. A provider the
// store has no room for is not added: the form keeps what was typed and
// says why, until the next change.
class AddProviderForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::ProviderRegistry *registry READ registry WRITE setRegistry NOTIFY registryChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int kindIndex READ kindIndex WRITE setKindIndex NOTIFY changed)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(bool showsKey READ showsKey NOTIFY changed)
    // Why the last "Add" stored nothing; empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QStringList kindLabels READ kindLabels CONSTANT)
    Q_PROPERTY(QString urlTitle READ urlTitle CONSTANT)

public:
    explicit AddProviderForm(QObject *parent = nullptr);

    ProviderRegistry *registry() const { return m_registry; }
    void setRegistry(ProviderRegistry *registry);
    QString name() const { return m_name; }
    void setName(const QString &name);
    int kindIndex() const { return m_kindIndex; }
    void setKindIndex(int index);
    ProviderKind kind() const;
    QString url() const { return m_url; }
    void setUrl(const QString &url);
    QString key() const { return m_key; }
    void setKey(const QString &key);

    // A name of at least one character (blanks count) and a valid address.
    bool valid() const;
    bool showsKey() const { return kind() == ProviderKind::torznab; }
    QString message() const { return m_message; }
    static QStringList kindLabels();
    static QString urlTitle();

    // Appends the provider, enabled and without mirrors; false (and nothing
    // added) while the form is not valid, or when the store refused it.
    Q_INVOKABLE bool add();

signals:
    void registryChanged();
    void changed();

private:
    QPointer<ProviderRegistry> m_registry;
    QString m_name;
    int m_kindIndex;
    QString m_url;
    QString m_key;
    QString m_message;
};

} // namespace varmel
