// The one place castvane includes the Agora RTC kit from: the AgoraRtcKit
// framework on macOS, the stand-in kit elsewhere.
#pragma once

#if defined(__APPLE__)
#include <AgoraRtcKit/IAgoraMediaEngine.h>
#include <AgoraRtcKit/IAgoraRtcEngine.h>
#else
#include "agora_rtc_kit.h"
#endif
