// Every hub line goes to the "_ROOT_" logger with its call site.
#pragma once

#include "smplog.h"

#define HUB_LOG(level, ...) \
    ::smplog::TraceLog("_ROOT_", (level), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define HUB_INFO(...) HUB_LOG(::smplog::SMPLOG_INFO, __VA_ARGS__)
#define HUB_WARN(...) HUB_LOG(::smplog::SMPLOG_WARN, __VA_ARGS__)
#define HUB_ERROR(...) HUB_LOG(::smplog::SMPLOG_ERROR, __VA_ARGS__)
