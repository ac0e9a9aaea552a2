#pragma once
// Shared pieces of the application's tests: a clean user-settings store per test, waiting on the
// event loop, and conversion services made of plain functions.
#include "app/AppModel.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace vellora::test {

// The file that QSettings of the application writes in the tests.
std::filesystem::path settingsFile();

// Empties the store before and after each test.
class AppTest : public ::testing::Test {
protected:
    AppTest();
    ~AppTest() override;

    LanguageGuard language_;
};

// Runs the event loop until the condition holds; false when the time ran out first.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Services whose conversion is the given function; nothing to quit.
AppServices servicesConverting(AppServices::Convert convert, int processors = 8);

// A result with one output and the given sizes.
ConversionResult resultFor(const std::filesystem::path& output, std::int64_t in = 100,
                           std::int64_t out = 50);

std::vector<std::filesystem::path> urlsOf(const AppModel& model);

// The address of the suite's private session bus; empty when no bus could be started.
QString privateBusAddress();

} // namespace vellora::test
