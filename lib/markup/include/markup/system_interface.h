// What the engine asks of its host: time (smooth scrolling), the mouse cursor and the clipboard.
#pragma once

#include <string>

namespace markup {

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    // Seconds since an arbitrary origin; monotonic.
    virtual double elapsed_time() = 0;
    // Called when the element under the pointer asks for another cursor ("" for the default).
    virtual void set_mouse_cursor(const std::string& /*cursor_name*/) {}
    virtual void set_clipboard_text(const std::string& /*text*/) {}
    virtual void get_clipboard_text(std::string& text) { text.clear(); }
};

} // namespace markup
