/*
 * Each ICallback event gets an empty body, so the callback RtcEngine hands a back end is never
 * null even when the host passes none; every event raised through it is dropped.
 */
#include "NothingCallback.h"

void NothingCallback::onWarning(int, const char*) {}
void NothingCallback::onError(int, const char*) {}
void NothingCallback::onJoinRoomSuccess() {}
void NothingCallback::onLeaveRoom() {}
void NothingCallback::onRemoteUserJoin(const char*) {}
void NothingCallback::onRemoteUserOffline(const char*, int) {}
void NothingCallback::onConnectionLost() {}
void NothingCallback::onUserMuteAudio(const char*, bool) {}
void NothingCallback::onUserMuteVideo(const char*, bool) {}
void NothingCallback::onUserVoiceVolumeIndication(const char*) {}
void NothingCallback::onCustomVideoSizeChanged(const char*, int, int) {}
void NothingCallback::onCustomMessage(unsigned, const char*, const char*) {}
void NothingCallback::onCustomMessageError(unsigned, const char*, int, int) {}
