// The local POP3/ESMTP speed-up servers as the main window drives them.
#pragma once

#include <functional>
#include <memory>

#include "MainForm.h"

class TStorageManager;

// The program's speed-up servers over `store` (which must outlive them).
// `onServersStarted` runs on the main thread once both servers listen.
std::unique_ptr<IAcceleratingServers> CreateAcceleratingServers(TStorageManager* store,
                                                                std::function<void()> onServersStarted);
