/*
 * Defines one atomic flag at namespace scope, false at start.
 */
#include "update/RunState.h"

std::atomic<bool> workerRunning{false};
