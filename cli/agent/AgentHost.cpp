#include "cli/agent/AgentHost.h"
