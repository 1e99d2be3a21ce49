// The process-wide main-thread dispatcher and job pool. The program creates
// its dispatcher on the main thread and hands it over at start-up; the pool is
// created here.
#pragma once

#include "Interface.h"
#include "JobThread.h"
#include "MainThread.h"

// Keeps `mainThread` and creates the pool. Call on the main thread.
void InitThreadSystem(TRefPtr<IMainThread> mainThread);
// Shuts the dispatcher down (releasing workers that wait for it), then drops
// the pool (stopping its workers) and the dispatcher. Call on the main thread.
void DoneThreadSystem();
// New references to the stored objects; null outside Init/Done.
TRefPtr<IMainThread> GetMainThread();
TRefPtr<IJobThreadPool> GetJobThreadPool();
