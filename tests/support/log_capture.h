#pragma once
// Records the lines the program's log receives while the object lives, optionally only those of
// one category. The console still prints them.

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace test_support {

struct LoggedLine {
    std::string category;
    platform::LogLevel level;
    platform::LogStream stream;
    std::string text;
    bool operator==(const LoggedLine&) const = default;
};

class LogCapture : public platform::LogSink {
public:
    // An empty category records every line.
    explicit LogCapture(std::string category = "") : category_(std::move(category)) {
        platform::program_log().attach(*this);
    }
    ~LogCapture() override { platform::program_log().detach(*this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void receive(const platform::LogLine& line) override {
        if (!category_.empty() && line.category != category_) {
            return;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(line.category), line.level, line.stream, std::string(line.text)});
    }

    // The lines recorded so far, in order. Any thread.
    std::vector<LoggedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Their texts, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const LoggedLine& line : lines()) {
            result.push_back(line.text);
        }
        return result;
    }

    // The texts as the console prints them: each followed by a line break.
    std::string text() const {
        std::string joined;
        for (const LoggedLine& line : lines()) {
            joined += line.text + "\n";
        }
        return joined;
    }

private:
    std::string category_;
    mutable std::mutex mutex_; // guards lines_
    std::vector<LoggedLine> lines_;
};

} // namespace test_support
