// The one place castvane includes the TRTC kit from: the TXLiteAVSDK
// framework on macOS, the stand-in kit elsewhere.
#pragma once

#if defined(__APPLE__)
#include <TXLiteAVSDK_TRTC_Mac/ITRTCCloud.h>
#else
#include "liteav/ITRTCCloud.h"
#endif
