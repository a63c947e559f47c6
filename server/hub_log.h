// Every hub line goes to the "_ROOT_" logger with its call site.
#pragma once

#include <cstddef>
#include <string>

#include "smplog.h"

#define HUB_LOG(level, ...) \
    ::smplog::TraceLog("_ROOT_", (level), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define HUB_INFO(...) HUB_LOG(::smplog::SMPLOG_INFO, __VA_ARGS__)
#define HUB_WARN(...) HUB_LOG(::smplog::SMPLOG_WARN, __VA_ARGS__)
#define HUB_ERROR(...) HUB_LOG(::smplog::SMPLOG_ERROR, __VA_ARGS__)

// Client-chosen bytes made fit for a log line: control bytes (below 0x20, and
// 0x7F) are written \n, \r, \t or \xHH, so that no client can start a line of
// its own or hide one; every other byte, UTF-8 included, stays as it is.
std::string log_text(const char* p, size_t n);
inline std::string log_text(const std::string& s) { return log_text(s.data(), s.size()); }
