#pragma once
// Whether the test program is built with a sanitizer (TAVRIC_SANITIZE), under either compiler, for
// the few tests whose subject a sanitizer changes: the address-space limit, the threads of the
// process, fault signals.

namespace test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#else
inline constexpr bool address_sanitized = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool thread_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool thread_sanitized = true;
#else
inline constexpr bool thread_sanitized = false;
#endif
#else
inline constexpr bool thread_sanitized = false;
#endif

#if defined(__clang__)
inline constexpr bool built_by_clang = true;
#else
inline constexpr bool built_by_clang = false;
#endif

} // namespace test_support
