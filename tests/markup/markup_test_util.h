// Shared fixture of the markup engine tests: a context with fixed-advance text metrics, one
// document styled by a sheet given as text, and helpers to read boxes by element id.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "markup/context.h"
#include "markup/style_sheet.h"
#include "temp_folder.h"

namespace markup_test {

// Collects the engine's log lines for the lifetime of the object.
class LogCapture : public test_support::LogCapture {
public:
    LogCapture() : test_support::LogCapture("markup") {}
};

struct ExpectedBox {
    const char* id;
    float x, y, width, height;
};

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the document from a sheet and the body's inner markup, then updates.
    void load(const std::string& sheet, const std::string& body, markup::Vector2i size = {800, 600});
    markup::Element* by_id(const char* id);
    markup::Rect box(const char* id);
    void expect_boxes(const std::vector<ExpectedBox>& expected);

    std::unique_ptr<markup::Context> context;
    markup::ElementDocument* document = nullptr;
    std::unique_ptr<LogCapture> log;
};

} // namespace markup_test
