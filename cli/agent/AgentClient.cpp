#include "cli/agent/AgentClient.h"
