#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/crash_handler.h"

namespace platform {

namespace {
thread_local std::string full_name;
constexpr std::size_t os_name_limit = 15;
} // namespace

void enter_thread(const std::string& name) {
    install_alternate_signal_stack();
    if (!name.empty()) {
        set_current_thread_name(name);
    }
}

unsigned usable_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    // More processors than the set holds, or no affinity to read: what the machine has.
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

void set_current_thread_name(const std::string& name) {
    full_name = name;
    // Keep whole UTF-8 sequences only: a name cut inside one would be rejected.
    std::size_t keep = 0;
    while (keep < name.size()) {
        const auto lead = static_cast<unsigned char>(name[keep]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (keep + length > os_name_limit) {
            break;
        }
        keep += length;
    }
    const std::string os_name = name.substr(0, keep);
    pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_name() { return full_name; }

std::string current_os_thread_name() {
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
}

} // namespace platform
