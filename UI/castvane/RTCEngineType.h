// Back-end selector passed to start-up as a 32-bit int.
#pragma once

enum RTCEngineType : int {
    RTC_ENGINE_NONE = 0,
    RTC_ENGINE_AGORA = 1,
    RTC_ENGINE_TRTC = 2,
};
