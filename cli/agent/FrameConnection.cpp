#include "cli/agent/FrameConnection.h"
