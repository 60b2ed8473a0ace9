#pragma once

// 1 where AddressSanitizer is compiled in (GCC says so with a macro, clang
// through __has_feature). Its runtime brings its own allocator and intercepts
// the lock functions, so the test helpers that replace those stand aside.
#if defined(__SANITIZE_ADDRESS__)
#define PLOVERN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLOVERN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef PLOVERN_ADDRESS_SANITIZER
#define PLOVERN_ADDRESS_SANITIZER 0
#endif
