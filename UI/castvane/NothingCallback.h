// Stands in for the host's callback when the host gives none.
#pragma once

#include "ICallback.h"

// RtcEngine keeps one of these as a member and passes its address to a new back end in place of a
// null host callback. The member lives as long as the RtcEngine singleton, which is never
// destroyed.
class NothingCallback final : public ICallback {
public:
    void onWarning(int code, const char* msg) override;
    void onError(int code, const char* msg) override;
    void onJoinRoomSuccess() override;
    void onLeaveRoom() override;
    void onRemoteUserJoin(const char* uid) override;
    void onRemoteUserOffline(const char* uid, int reason) override;
    void onConnectionLost() override;
    void onUserMuteAudio(const char* uid, bool muted) override;
    void onUserMuteVideo(const char* uid, bool muted) override;
    void onUserVoiceVolumeIndication(const char* json) override;
    void onCustomVideoSizeChanged(const char* uid, int width, int height) override;
    void onCustomMessage(unsigned group_id, const char* uid, const char* msg) override;
    void onCustomMessageError(unsigned group_id, const char* uid, int code, int missed) override;
};
