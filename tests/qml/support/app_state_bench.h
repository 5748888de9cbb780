#pragma once

// The screens' QML tests drive the one AppState of the run through a bench
// object of their own, the singleton `Bench` of their test module.

#include "shell/app_state.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace varmel::qmltest {

template <typename BenchType>
void installAppStateBench(const char *uri)
{
    if (!AppState::instance())
        new AppState(QCoreApplication::instance());
    static BenchType *bench = new BenchType(QCoreApplication::instance());
    QQmlEngine::setObjectOwnership(bench, QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance(uri, 1, 0, "Bench", bench);
}

} // namespace varmel::qmltest
