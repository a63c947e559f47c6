// The host's event interface. The host owns the object; the bridge never
// deletes it, hence no virtual destructor. Every text is valid only during
// the call.
#pragma once

class ICallback {
public:
    virtual void onWarning(int code, const char* msg) = 0;
    virtual void onError(int code, const char* msg) = 0;
    virtual void onJoinRoomSuccess() = 0;
    virtual void onLeaveRoom() = 0;
    virtual void onRemoteUserJoin(const char* uid) = 0;
    virtual void onRemoteUserOffline(const char* uid, int reason) = 0;
    virtual void onConnectionLost() = 0;
    virtual void onUserMuteAudio(const char* uid, bool muted) = 0;
    virtual void onUserMuteVideo(const char* uid, bool muted) = 0;
    virtual void onUserVoiceVolumeIndication(const char* json) = 0;
    virtual void onCustomVideoSizeChanged(const char* uid, int width, int height) = 0;
    virtual void onCustomMessage(unsigned group_id, const char* uid, const char* msg) = 0;
    virtual void onCustomMessageError(unsigned group_id, const char* uid, int code, int missed) = 0;

protected:
    ~ICallback() = default;
};
