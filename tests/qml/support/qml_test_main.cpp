/*
 * Builds the QML test runner, with Setup preparing the environment and each engine.
 */
#include "support/qml_test_setup.h"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(varmel_qml, varmel::qmltest::Setup)
