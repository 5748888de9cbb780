#include "providers/provider_url.h"
#include "providers/response_classifier.h"

#include "test_fixtures.h"

#include <gtest/gtest.h>

using namespace varmel;

namespace {

struct ValidateCase {
    const char *name;
    const char *input;
    const char *expected; // nullptr: rejected
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, AcceptsOnlyHttpAddressesWithAHost)
{
    const ValidateCase c = GetParam();
    const std::optional<QUrl> url = ProviderURL::validate(QString::fromUtf8(c.input));
    if (!c.expected) {
        EXPECT_FALSE(url.has_value()) << c.input;
        return;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->toString(), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidateTest,
    ::testing::Values(ValidateCase{"https_host", "https://yts.example", "https://yts.example"},
                      ValidateCase{"http_loopback_port_path", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
                      ValidateCase{"blanks_around", "  https://a.example/api \n", "https://a.example/api"},
                      ValidateCase{"upper_case_scheme", "HTTP://A.example", "http://a.example"},
                      ValidateCase{"empty", "", nullptr}, ValidateCase{"only_blanks", "   ", nullptr},
                      ValidateCase{"bare_host", "yts.example", nullptr}, ValidateCase{"ftp", "ftp://a.example", nullptr},
                      ValidateCase{"https_without_host", "https://", nullptr}, ValidateCase{"blank_after_slashes", "http:// a.example", nullptr},
                      ValidateCase{"blank_in_path", "https://a.example/x y", nullptr},
                      ValidateCase{"no_break_space_in_path", "https://a.example/\u00a0x", nullptr},
                      ValidateCase{"three_slashes", "https:///path", nullptr}, ValidateCase{"file_url", "file:///etc/passwd", nullptr},
                      ValidateCase{"magnet", "magnet:?xt=urn:btih:abc", nullptr}),
                         varmel::test::caseName<ValidateCase>);

struct BuildCase {
    const char *name;
    const char *base;
    const char *path;
    QueryItems items;
    const char *expected;
};

class BuildTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTest, JoinsBasePathAndItems)
{
    const BuildCase c = GetParam();
    const std::optional<QUrl> url =
        ProviderURL::build(QString::fromUtf8(c.base), QString::fromUtf8(c.path), c.items);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BuildTest,
    ::testing::Values(
        BuildCase{"slash_at_seam", "https://a.example/", "/q.php", {{"q", "x"}, {"cat", "200"}}, "https://a.example/q.php?q=x&cat=200"},
        BuildCase{"empty_items", "https://a.example/api/", "/q.php", {}, "https://a.example/api/q.php"},
        BuildCase{"empty_path_keeps_base_path", "https://a.example/api/torznab/", "", {{"t", "search"}}, "https://a.example/api/torznab/?t=search"},
        BuildCase{"base_query_first", "https://a.example/api?apikey=K", "", {{"t", "search"}, {"q", "x"}},
                  "https://a.example/api?apikey=K&t=search&q=x"},
        // A '+' must not turn into a space on the server; '&', '=' and '#' must not split the query.
        BuildCase{"plus_and_separators_encoded", "https://a.example", "/q.php", {{"q", "C++ & Co = #1"}},
                  "https://a.example/q.php?q=C%2B%2B%20%26%20Co%20%3D%20%231"},
        BuildCase{"bare_item_and_accent", "https://a.example", "/s", {{"flag", std::nullopt}, {"w", QString::fromUtf8("Amélie")}},
                  "https://a.example/s?flag&w=Am%C3%A9lie"}),
                         varmel::test::caseName<BuildCase>);

TEST(BuildTest, RejectsAnInvalidBase)
{
    EXPECT_FALSE(ProviderURL::build(QStringLiteral("not an address"), QStringLiteral("/q.php"), {}));
    EXPECT_FALSE(ProviderURL::build(QString(), QString(), {}));
}

struct ClassifyCase {
    const char *name;
    QByteArray body;
    std::optional<QString> contentType;
    ResponseKind expected;
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, SniffsTheHead)
{
    const ClassifyCase c = GetParam();
    EXPECT_EQ(ResponseClassifier::classify(c.body, c.contentType), c.expected) << c.body.left(80).toStdString();
}

QByteArray padded(const QByteArray &head, qsizetype size, const QByteArray &tail)
{
    QByteArray body = head;
    body.append(QByteArray(size - head.size(), ' '));
    body.append(tail);
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"json_as_text_html", "{\"a\":1}", QStringLiteral("text/html; charset=utf-8"), ResponseKind::html},
        ClassifyCase{"html_after_blanks", "  \n<html><body>x</body></html>", std::nullopt, ResponseKind::html},
        ClassifyCase{"challenge_doctype", "<!DOCTYPE html><html><head><title>Just a moment...</title>", std::nullopt, ResponseKind::html},
        ClassifyCase{"challenge_marker_in_json", "{\"x\": \"<script src=/cdn-cgi/challenge-platform/h/b>\"}", std::nullopt, ResponseKind::html},
        ClassifyCase{"byte_order_mark_json", "\xEF\xBB\xBF{\"status\":\"ok\"}", QStringLiteral("application/json"), ResponseKind::json},
        ClassifyCase{"json_list", "[]", std::nullopt, ResponseKind::json},
        ClassifyCase{"xml_rss", "<?xml version=\"1.0\"?><rss></rss>", QStringLiteral("application/rss+xml"), ResponseKind::xml},
        ClassifyCase{"torznab_error", "<error code=\"100\" description=\"Invalid API Key\"/>", std::nullopt, ResponseKind::xml},
        ClassifyCase{"torznab_caps", "<caps></caps>", std::nullopt, ResponseKind::xml},
        ClassifyCase{"plain_text", "Service temporarily unavailable", QStringLiteral("text/plain"), ResponseKind::other},
        ClassifyCase{"empty", "", std::nullopt, ResponseKind::other},
        // A marker beyond the sniffed head is not seen.
        ClassifyCase{"marker_beyond_head", padded("[1", 4096, "ddos-guard]"), std::nullopt, ResponseKind::json},
        // A cut inside a multi-byte character at the sniff limit is harmless.
        ClassifyCase{"cut_multibyte_char", padded("{", 4095, "\xC3\xA9}"), std::nullopt, ResponseKind::json}),
                         varmel::test::caseName<ClassifyCase>);

} // namespace
