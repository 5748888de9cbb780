// What QML reads of the coordinator: optional records as null or a gadget,
// the stream as an object whose properties follow it, row states by key, the
// file choices as a model.

#include "flow_fixtures.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

#include <gtest/gtest.h>

using namespace varmel;
using namespace varmel::test;

namespace {

QVariant eval(QQmlEngine &engine, PlaybackCoordinator &coordinator, const QString &expression)
{
    QQmlContext context(engine.rootContext());
    context.setContextProperty("coordinator", &coordinator);
    QQmlExpression e(&context, nullptr, expression);
    const QVariant value = e.evaluate();
    EXPECT_FALSE(e.hasError()) << e.error().toString().toStdString();
    return value;
}

} // namespace

TEST(CoordinatorQml, RecordsReadAsGadgets)
{
    FlowRig rig;
    QQmlEngine engine;
    auto &c = rig.coordinator;
    EXPECT_EQ(eval(engine, c, "!coordinator.stream.active && coordinator.nowPlaying === null"), true);
    EXPECT_EQ(eval(engine, c, "coordinator.rowState('x').kindName"), "idle");

    rig.sessionWith({{"Show/E01.mkv", 400'000'000}, {"Show/E02.mkv", 400'000'000}});
    TorrentResult zero = magnetResult(hash40('9'), "Zero");
    zero.seeders = 0;
    c.playFromSearchResult({.result = zero, .quality = QString("720p")});
    EXPECT_EQ(eval(engine, c, "coordinator.zeroSeedPrompt.title + '/' + coordinator.zeroSeedPrompt.quality"),
              "Zero/720p");
    c.answerZeroSeedPrompt(true);
    flushEvents();
    EXPECT_EQ(eval(engine, c, "coordinator.zeroSeedPrompt === null"), true);
    EXPECT_EQ(eval(engine, c, "coordinator.stream.title + ' ' + coordinator.stream.stageName + ' ' + coordinator.stream.stage"),
              "Zero selecting 2");
    EXPECT_EQ(eval(engine, c, "coordinator.stream.panel").toInt(), StreamStatus::ChooserPanel);
    EXPECT_EQ(eval(engine, c, "coordinator.nowPlaying.key"), "pending|" + hash40('9'));
    EXPECT_EQ(eval(engine, c, "coordinator.rowState('" + hash40('9') + "').starting"), true);
    EXPECT_EQ(eval(engine, c, "coordinator.streamChoices.rowCount()"), 2);
    EXPECT_EQ(eval(engine, c, "coordinator.player.isPlaying"), false);
    EXPECT_EQ(eval(engine, c, "coordinator.subtitles !== null"), true);
}

TEST(CoordinatorQml, BindingsToTheStreamFollowIt)
{
    FlowRig rig;
    QQmlEngine engine;
    QQmlContext context(engine.rootContext());
    context.setContextProperty("coordinator", &rig.coordinator);
    QQmlExpression line(&context, nullptr, "coordinator.stream.active ? coordinator.stream.swarmLine : 'none'");
    line.setNotifyOnValueChanged(true);
    EXPECT_EQ(line.evaluate(), "none");
    int changes = 0;
    QObject::connect(&line, &QQmlExpression::valueChanged, [&] { ++changes; });

    auto session = rig.sessionWith({});
    rig.coordinator.playFromSearchResult(magnetResult());
    flushEvents();
    EXPECT_GE(changes, 1);
    EXPECT_EQ(line.evaluate(), "0 peers \u00b7 \u2193 0 KB/s \u00b7 \u2191 0 KB/s");
    changes = 0;
    session->snap.peers = 3;
    session->report();
    flushEvents();
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(line.evaluate().toString().startsWith("3 peers"));
    rig.coordinator.endStream();
    EXPECT_EQ(line.evaluate(), "none");
}
