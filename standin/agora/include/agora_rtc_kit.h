// The one header through which castvane reaches the Agora RTC kit.
#pragma once

#include "agora_standin/IAgoraMediaEngine.h"
#include "agora_standin/IAgoraRtcEngine.h"
