#pragma once

#include "selftest/report.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace varmel::SelfTests {

// Longest time each group may take before the watchdog fails the run. Each
// bounds what its own waits add up to, with room for a loaded machine.
inline constexpr std::chrono::seconds kUnitGroupLimit{20};
inline constexpr std::chrono::seconds kProviderStepLimit{45};
inline constexpr std::chrono::seconds kEngineStepLimit{60};

// The eight groups in their run order. Each reports only through `report`
// and never stops the run.
void urlValidation(Report &report);
void classification(Report &report);
QCoro::Task<> failover(Report &report);
QCoro::Task<> providerDownOthersSucceed(Report &report);
void fileSelector(Report &report);
void qualityFallback(Report &report);
void streamBuffer(Report &report);
QCoro::Task<> engineEndToEnd(Report &report);

} // namespace varmel::SelfTests
