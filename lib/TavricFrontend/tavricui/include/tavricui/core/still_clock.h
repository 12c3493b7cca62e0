#pragma once
// A UI clock that stays at its start, for drawing screens as they first appear (the gallery and
// snapshot tools): the focus pulse and the toggles' knobs stand where a first frame puts them.

#include "platform/clock.h"

namespace tavricui {

class StillClock final : public platform::Clock {
public:
    time_point now() const override { return time_point{}; }
    // Nothing that draws a still screen waits on the UI clock; a wait would never end, so it
    // returns at once.
    void sleep_until(time_point) override {}
};

} // namespace tavricui
