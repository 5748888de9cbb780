#pragma once

#include "screens/record_list_model.h"
#include "screens/settings/mirror_lines.h"
#include "screens/text_entry_guard.h"
#include "providers/provider_client.h"
#include "providers/provider_registry.h"
#include "providers/provider_search.h"
#include "storage/records.h"
#include "storage/settings_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace varmel {

// The rows of a provider's last connection test.
class MirrorHealthListModel : public RecordListModelOf<MirrorHealth> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by a provider row")
public:
    enum Role {
        UrlRole = Qt::UserRole + 1,
        DetailTextRole,  // "detail · N ms", or the detail alone without a time
        VerdictRole,     // "ok", "format" (answers, but not as an index) or "unreachable"
    };
    Q_ENUM(Role)

    using RecordListModelOf::RecordListModelOf;

    void setResults(const QList<MirrorHealth> &results);
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString detailText(const MirrorHealth &health);
};

// One provider of the Settings screen, edited in place: its toggle, caption
// and removal, and the editor of its base address, mirrors and API key with
// a connection test. The edit texts belong to the row and are never
// rewritten from the stored entry once loaded; what is valid of them is
// saved as the user types.
//
// The mirrors editor shows a line longer than MirrorLines::kHeldLineChars
// as its start and "…" (mirror_lines.h): the row keeps it whole, or drops
// it whole when its line is deleted. The row judges the editor's edits
// through its guard (text_entry_guard.h): an edit it cannot keep (a held
// line changed in part, a line or text too long, a change the settings
// file has no room for) is refused, and the editor takes back that edit
// alone.
class ProviderRow : public QObject, public TextEntryJudge {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(varmel::SettingsStore *settings READ settings WRITE setSettings NOTIFY configChanged)
    Q_PROPERTY(varmel::ProviderRegistry *registry READ registry WRITE setRegistry NOTIFY registryChanged)
    // The identifier's text of the provider this row shows.
    Q_PROPERTY(QString providerId READ providerId WRITE setProviderId NOTIFY configChanged)
    // The name and caption as shown, cut: the user may have typed anything.
    Q_PROPERTY(QString name READ shownName NOTIFY configChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY configChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY configChanged)
    Q_PROPERTY(bool isCatalogue READ isCatalogue NOTIFY configChanged)
    Q_PROPERTY(bool isTorznab READ isTorznab NOTIFY configChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY configChanged)
    Q_PROPERTY(QString base READ base WRITE setBase NOTIFY baseChanged)
    Q_PROPERTY(QString mirrorsText READ mirrorsText WRITE setMirrorsText NOTIFY mirrorsTextChanged)
    // What the mirrors editor shows. Changes only when the row gives the
    // editor a new text, never as an echo of the user's typing.
    Q_PROPERTY(QString mirrorsEditorText READ mirrorsEditorText NOTIFY mirrorsEditorTextChanged)
    // Why the editor's last edit was taken back; empty after one it kept.
    Q_PROPERTY(QString mirrorsMessage READ mirrorsMessage NOTIFY mirrorsMessageChanged)
    // The fields take at least what was stored in them while the row
    // lives: a stored text longer than a text field's own limit would lose
    // its tail at the first key, and what the user deleted of it may be
    // typed back.
    Q_PROPERTY(int baseMaximumLength READ baseMaximumLength NOTIFY fieldLimitsChanged)
    Q_PROPERTY(int apiKeyMaximumLength READ apiKeyMaximumLength NOTIFY fieldLimitsChanged)
    Q_PROPERTY(bool baseValid READ baseValid NOTIFY baseChanged)
    Q_PROPERTY(bool showsPlainHttpWarning READ showsPlainHttpWarning NOTIFY baseChanged)
    Q_PROPERTY(QString invalidMirrorsText READ invalidMirrorsText NOTIFY mirrorsTextChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString lastWorkingText READ lastWorkingText NOTIFY lastWorkingChanged)
    Q_PROPERTY(varmel::MirrorHealthListModel *results READ results CONSTANT)

public:
    static inline const QString kPlainHttpWarning =
        QStringLiteral("Plain http is less private and may be blocked. Prefer https.");
    static inline const QString kInvalidBaseWarning =
        QStringLiteral("Enter a full http:// or https:// address with a host.");
    static inline const QString kIgnoredPrefix = QStringLiteral("Ignored (not valid http(s) addresses): ");
    // A text field's own limit (Qt's): what the user types stays within it.
    static constexpr int kFieldMaximumLength = 32767;
    static inline const QString kHeldLineEditedMessage = QStringLiteral(
        "An address longer than 1000 characters can only be kept or deleted whole: select its whole line to delete it.");
    static inline const QString kLineTooLongMessage =
        QStringLiteral("A mirror address can be at most 1000 characters long.");
    static inline const QString kTooMuchTextMessage = QStringLiteral("The mirrors can take at most 100000 characters.");
    // Before the reason when what was refused was a paste or a drop.
    static inline const QString kPasteRefusedPrefix = QStringLiteral("The paste was not taken. ");

    explicit ProviderRow(QObject *parent = nullptr);
    ProviderRow(SettingsStore *settings, ProviderRegistry *registry, const QUuid &id, QObject *parent = nullptr);
    // Ends a running test: Settings builds its rows anew each time it shows.
    ~ProviderRow() override;

    SettingsStore *settings() const { return m_settings; }
    void setSettings(SettingsStore *settings);
    ProviderRegistry *registry() const { return m_registry; }
    void setRegistry(ProviderRegistry *registry);
    QString providerId() const;
    void setProviderId(const QString &text);
    // The entry as last seen in the list.
    const ProviderConfig &config() const { return m_config; }

    QString name() const { return m_config.name; }
    QString shownName() const;
    QString caption() const;
    bool enabled() const { return m_config.enabled; }
    bool isCatalogue() const { return m_config.kind == ProviderKind::archiveOrg; }
    bool isTorznab() const { return m_config.kind == ProviderKind::torznab; }
    QString apiKey() const { return m_config.apiKey; }
    // Saved at once, as typed, apart from the address edits.
    void setApiKey(const QString &key);

    QString base() const { return m_base; }
    void setBase(const QString &base);
    // The whole text, as kept: built from the lines on each call.
    QString mirrorsText() const { return m_mirrors.keptText(); }
    // Takes the text as if it were stored: the editor shows it afresh.
    void setMirrorsText(const QString &text);
    QString mirrorsEditorText() const { return m_mirrors.editorText(); }
    QString mirrorsMessage() const { return m_mirrorsMessage; }
    // The mirrors editor's guard asks before a key or paste goes in: a text
    // the row would refuse stays out, and the reason shows.
    bool acceptsEntry(const Entry &entry) override;
    // The editor's text after it changed: the change is kept and saved, or
    // refused with a message (the store's own refusal is told by the
    // window's notice) and the guard takes it back.
    bool keepsEdit(const Entry &entry) override;
    int baseMaximumLength() const;
    int apiKeyMaximumLength() const;
    bool loaded() const { return m_loaded; }

    // Empty, or an address the provider checks accept (blanks alone are not empty).
    bool baseValid() const;
    // The raw text, lower-cased, starts with "http://".
    bool showsPlainHttpWarning() const;
    // The mirror text's lines, trimmed of blanks and tabs, empty ones dropped.
    QStringList mirrorLines() const;
    QStringList invalidMirrors() const;
    QString invalidMirrorsText() const;

    bool expanded() const { return m_expanded; }
    bool testing() const { return m_testing; }
    QString lastWorkingText() const;
    MirrorHealthListModel *results() const { return m_results; }

    // The row came into view: the first time, the edit texts are filled
    // from the stored entry.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void toggleExpanded();
    // Opens the editor; an open one stays open.
    Q_INVOKABLE void expand();
    Q_INVOKABLE void setProviderEnabled(bool enabled);
    Q_INVOKABLE void remove();
    // Saves the edited addresses when the base is valid and something differs.
    Q_INVOKABLE void commit();
    // Commits, then probes every address of the stored entry; each row
    // shows as soon as its address has answered or failed.
    Q_INVOKABLE void test();
    QCoro::Task<> runTest();
    // Stops a running test: the address being probed is let go, the rows
    // so far stay.
    Q_INVOKABLE void cancelTest();

    // Tests probe stub servers instead of the network.
    void setTransport(ProviderTransport transport) { m_transport = std::move(transport); }

signals:
    void configChanged();
    void registryChanged();
    void baseChanged();
    void mirrorsTextChanged();
    void mirrorsEditorTextChanged();
    void mirrorsMessageChanged();
    // Sent before the texts they bound change, so a field never cuts a
    // stored text to its old limit.
    void fieldLimitsChanged();
    // The key the user typed was not stored: the key field shows the stored one.
    void apiKeyRefused();
    void expandedChanged();
    void testingChanged();
    void lastWorkingChanged();

private:
    void reloadConfig();
    void setTesting(bool testing);
    void showMirrors(const QString &text);
    void setMirrorsMessage(const QString &message);
    static QString refusalText(MirrorLines::Refusal refusal, bool pasted);
    // The field limits grow to the longest text stored in the fields.
    void widenFieldLimits();
    // The stored entry with the edited base and mirrors, or none while the
    // base is not valid.
    std::optional<ProviderConfig> edited(const QString &base, const QList<MirrorLines::Line> &lines) const;
    // Stores what differs; false when the store refused it for its size.
    bool store(const std::optional<ProviderConfig> &config);

    QPointer<SettingsStore> m_settings;
    QPointer<ProviderRegistry> m_registry;
    QUuid m_id;
    ProviderConfig m_config;
    QString m_base;
    MirrorLines m_mirrors;
    QString m_mirrorsMessage;
    qsizetype m_baseLimit = kFieldMaximumLength;
    qsizetype m_apiKeyLimit = kFieldMaximumLength;
    bool m_expanded = false;
    bool m_testing = false;
    bool m_loaded = false;
    bool m_ending = false;
    MirrorHealthListModel *m_results;
    ProviderTransport m_transport;
    CancelToken m_testCancel;
};

} // namespace varmel
