#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace varmel {

// The one failure of the bencode reader and of the torrent inspector; its
// user-facing text never changes.
class TorrentParseError : public std::exception
{
public:
    const char *what() const noexcept override { return "Not a valid .torrent file"; }
    static QString description() { return QStringLiteral("Not a valid .torrent file"); }
};

// One bencoded value: integer, byte string, list or dictionary with text keys.
class Bencode
{
public:
    enum class Kind { Int, Bytes, List, Dict };
    using List = std::vector<Bencode>;
    // Keys are the key bytes decoded as UTF-8 (invalid sequences replaced);
    // the input's key order is not kept.
    using Dict = std::map<QString, Bencode>;

    Bencode() : m_value(qint64(0)) {}
    static Bencode fromInt(qint64 v) { return Bencode(std::in_place_index<0>, v); }
    static Bencode fromBytes(QByteArray v) { return Bencode(std::in_place_index<1>, std::move(v)); }
    static Bencode fromList(List v) { return Bencode(std::in_place_index<2>, std::move(v)); }
    static Bencode fromDict(Dict v) { return Bencode(std::in_place_index<3>, std::move(v)); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isInt() const { return kind() == Kind::Int; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isList() const { return kind() == Kind::List; }
    bool isDict() const { return kind() == Kind::Dict; }

    std::optional<qint64> toInt() const;
    // nullptr unless the value has that kind.
    const QByteArray *bytes() const { return std::get_if<1>(&m_value); }
    const List *list() const { return std::get_if<2>(&m_value); }
    const Dict *dict() const { return std::get_if<3>(&m_value); }
    // A byte string as text (UTF-8, invalid sequences replaced); absent for other kinds.
    std::optional<QString> string() const;

    // Dictionary lookup; nullptr when this is no dictionary or the key is missing.
    const Bencode *value(const QString &key) const;

    // Canonical encoding (dictionary keys sorted by their UTF-8 bytes), for
    // the messages the engine sends to peers.
    QByteArray encode() const;
    void encodeTo(QByteArray &out) const;

private:
    using Storage = std::variant<qint64, QByteArray, List, Dict>;
    template<size_t I, typename T>
    Bencode(std::in_place_index_t<I> kind, T &&v) : m_value(kind, std::forward<T>(v))
    {
    }
    Storage m_value;
};

// Reader over one input held in memory. Create it, call parse() once with
// depth 0, then read position() (just past the value; extension messages
// carry raw bytes after their dictionary) and infoSpan().
class BencodeParser
{
public:
    // Containers nest at most this deep: the outermost value is read at
    // depth 0, so a container at depth kMaxDepth - 1 must be empty.
    static constexpr int kMaxDepth = 40;

    explicit BencodeParser(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Reads one value at position(); throws TorrentParseError on malformed or
    // truncated input. Bytes after the value are never examined.
    Bencode parse(int depth = 0);
    // The same, absent instead of throwing.
    std::optional<Bencode> tryParse(int depth = 0);

    qsizetype position() const { return m_position; }
    // Half-open byte range [first, second) of the top-level "info" value, if any.
    std::optional<std::pair<qsizetype, qsizetype>> infoSpan() const { return m_infoSpan; }
    QByteArray infoBytes() const;
    const QByteArray &bytes() const { return m_bytes; }

private:
    Bencode parseValue(int depth);
    qint64 parseInteger();
    QByteArray parseByteString();

    QByteArray m_bytes;
    qsizetype m_position = 0;
    std::optional<std::pair<qsizetype, qsizetype>> m_infoSpan;
};

} // namespace varmel
