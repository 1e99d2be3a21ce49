// Connecting with retries and the log lines that go with it.
#pragma once

#include <chrono>
#include <functional>

#include "Socket.h"

// Connects `handler`, trying up to `attempts` times: a direct connection
// that fails is not retried (the host answered, or is not there); through a
// proxy, attempt i (from 0) waits i * 3 s first. Logs the target and every
// failure. Returns the result of the last Connect. Blocks; the calling
// thread's stop signal (CancelSignal.h) ends the attempts and the pauses.
bool ConnectWithRetry(ISocketHandler* handler, int attempts);

// Sets the handler's proxy from the current network proxy setting for its
// host text, then ConnectWithRetry.
bool ConnectUsingSettings(ISocketHandler* handler, int attempts);

// The wait between attempts; tests replace it to record the waits instead
// of sleeping. Pass nullptr to restore the real sleep.
using TRetrySleep = std::function<void(std::chrono::milliseconds)>;
void SetConnectRetrySleep(TRetrySleep sleep);
