#pragma once
// The one test of whether this build runs under a sanitizer. A sanitizer's
// allocator keeps freed memory in quarantine, adds shadow memory and counts
// heap bytes its own way, so memory figures are looser (or not checked) there.

namespace dadutest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace dadutest
